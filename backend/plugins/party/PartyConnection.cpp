// Creating, joining and leaving a party scene: the party task behind the leave task, the retried
// join with its attempts, the joining hooks, the final step that tells the game, and the leave.
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/party/Party_Impl.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Tasks.h"
#include "runtime/TimerThread.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

pplx::task_options onPool() { return pplx::task_options(pplx::get_ambient_scheduler()); }

// For the steps once the party scene is connected: they run whatever became of the caller's token
// since (a continuation of a value would take the token over, and be cancelled with it).
pplx::task_options onPoolOnceConnected()
{
    pplx::task_options options = onPool();
    options.set_cancellation_token(pplx::cancellation_token::none());
    return options;
}

// Passed with joinAttempts to withRetries, which repeats the whole attempt: resolving the id,
// connecting, waiting for the first state and running the joining hooks.
constexpr std::chrono::milliseconds joinRetryDelay{1000};
constexpr int32_t joinAttempts = 10;
// How long a connected party scene may take to send its first full state.
constexpr std::chrono::milliseconds firstStateLimit{10000};
// The service type under which a scene id is exchanged for a connection token in
// resolvePartyConnectionToken.
const std::string partyServiceType = "galewind.plugins.party";

template <class T>
pplx::task<T> failedTask(std::exception_ptr failure)
{
    return pplx::task_from_exception<T>(failure);
}

// The scene of a join that failed after its connection goes; `kept` (the scene, or the container
// that holds it) lives until the disconnection has ended.
void leaveFailedJoinScene(const std::shared_ptr<Scene>& scene, std::shared_ptr<const void> kept)
{
    // The disconnection takes no cancellation token, so a caller that has cancelled its join still
    // leaves the scene. The continuation holds `kept` until then.
    scene->disconnect(pplx::cancellation_token::none()).then([kept](pplx::task<void> done) {
        try {
            // The result is read and dropped because pplx ends the process when a task's exception
            // is never observed; the join reports its own error instead.
            done.wait();
        } catch (...) {
        }
    });
}

}  // namespace

// Claims the single party slot for a new join. The test, the start and the store happen under one
// lock, so two joins cannot both find the slot empty. `start` runs with the lock held, and
// joinPartyInternal takes it again, which needs the mutex to be recursive.
pplx::task<void> Party_Impl::startPartyTask(std::function<PartyTask()> start)
{
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    // A task that is still running fills the slot just as a finished one does. This refusal
    // returns before finishJoin, so it raises no party error event and leaves the current party
    // alone.
    if (_partyTask) {
        return pplx::task_from_exception<void>(std::runtime_error("party.alreadyInParty"), dispatcherOptions());
    }
    PartyTask task;
    try {
        task = start();
    } catch (...) {
        // An exception thrown by `start` becomes a failed task, so it takes the same path as a
        // later failure: finishJoin empties the slot and raises the error.
        task = failedTask<std::shared_ptr<PartyContainer>>(std::current_exception());
    }
    // The shared pointer is the identity of this join. finishJoin compares it with `_partyTask` to
    // learn whether the slot still belongs to it.
    auto stored = std::make_shared<PartyTask>(task);
    _partyTask = stored;
    return finishJoin(_self, stored);
}

pplx::task<void> Party_Impl::createParty(const PartyCreationRequest& request, const JoinMetadata& joinMetadata,
                                         ct token)
{
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    // `this` is used only while startPartyTask runs the function, within this call. The
    // continuations outlive the call and go through `weakSelf`.
    return startPartyTask([this, weakSelf, request, joinMetadata, token]() {
        return getPartyManagementService(token)
            .then([request, token](std::shared_ptr<PartyManagementService> service) {
                return service->createParty(request, token);
            }, onPool())
            .then([weakSelf, joinMetadata, token](std::string connectionToken) {
                std::shared_ptr<Party_Impl> self = weakSelf.lock();
                if (!self) {
                    throw ObjectDeletedException("PartyApi");
                }
                // The new party is joined like any other: the service's token is wrapped in a
                // party id that resolvePartyConnectionToken hands back unchanged.
                return self->joinPartyInternal(PartyId{connectionTokenPartyIdType, connectionToken, ""}, joinMetadata,
                                               token);
            }, onPool());
    });
}

pplx::task<void> Party_Impl::createPartyIfNotJoined(const PartyCreationRequest& request,
                                                    const JoinMetadata& joinMetadata, ct token)
{
    // Read now, not in the continuation. If another join claims the slot in between, createParty
    // still refuses with "party.alreadyInParty".
    const bool joined = isInParty();
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    return pplx::task_from_result().then([weakSelf, joined, request, joinMetadata, token]() {
        std::shared_ptr<Party_Impl> self = weakSelf.lock();
        if (!self) {
            throw ObjectDeletedException("PartyApi");
        }
        return joined ? pplx::task_from_result() : self->createParty(request, joinMetadata, token);
    }, onPool());
}

pplx::task<void> Party_Impl::joinParty(const PartyId& partyId, const JoinMetadata& joinMetadata, ct token)
{
    return startPartyTask([this, partyId, joinMetadata, token]() { return joinPartyInternal(partyId, joinMetadata, token); });
}

pplx::task<void> Party_Impl::joinPartyByConnectionToken(const std::string& token, const JoinMetadata& joinMetadata,
                                                        ct cancellation)
{
    return joinParty(PartyId{connectionTokenPartyIdType, token, ""}, joinMetadata, cancellation);
}

pplx::task<void> Party_Impl::joinPartyBySceneId(const std::string& sceneId, const JoinMetadata& joinMetadata, ct token)
{
    // The scene id is exchanged for a fresh connection token on each attempt of the join, unlike a
    // connection token given by the caller, which is reused.
    return joinParty(PartyId{sceneIdPartyIdType, sceneId, ""}, joinMetadata, token);
}

pplx::task<void> Party_Impl::joinPartyByInvitationCode(const std::string& code, const JoinMetadata& joinMetadata,
                                                       ct token)
{
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    return getConnectionTokenFromInvitationCode(code, token)
        .then([weakSelf, joinMetadata, token](std::string connectionToken) {
            // A cancellation that came during the exchange stops here, before joinParty claims the
            // slot and raises a party error.
            if (token.is_canceled()) {
                throw pplx::task_canceled();
            }
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                throw ObjectDeletedException("PartyApi");
            }
            return self->joinPartyByConnectionToken(connectionToken, joinMetadata, token);
        }, onPool());
}

// Produces the party container without touching the party slot: the caller stores the returned
// task and passes it to finishJoin. It waits for the last leave, then runs the attempts one after
// another.
PartyTask Party_Impl::joinPartyInternal(const PartyId& partyId, const JoinMetadata& joinMetadata, ct token)
{
    pplx::task<void> leave;
    {
        std::lock_guard<std::recursive_mutex> lock(_partyMutex);
        // The latest leave is copied under the lock so that the new scene is not joined while the
        // old one is still being left. `_leaveTask` must hold a real task by now: `then` on a
        // default-constructed pplx task throws.
        leave = _leaveTask;
    }
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    std::shared_ptr<ILogger> logger = _logger;
    // One complete attempt. It captures values and a weak pointer, so waiting between retries does
    // not keep the party alive; once the party is gone it fails with "party.clientDestroyed".
    const auto attempt = [weakSelf, partyId, joinMetadata](ct attemptToken) -> PartyTask {
        try {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                throw std::runtime_error("party.clientDestroyed");
            }
            return self->resolvePartyConnectionToken(partyId, attemptToken)
                .then([weakSelf, joinMetadata, attemptToken](std::string connectionToken) {
                    std::shared_ptr<Party_Impl> alive = weakSelf.lock();
                    if (!alive) {
                        throw std::runtime_error("party.clientDestroyed");
                    }
                    return alive->connectToPartyScene(connectionToken, joinMetadata, attemptToken);
                }, onPool());
        } catch (...) {
            // Some failures are thrown before any task exists, such as a provider whose
            // getPartySceneId throws at once. Turned into a failed task, they reach the retry
            // logic in the same form as the others.
            return failedTask<std::shared_ptr<PartyContainer>>(std::current_exception());
        }
    };
    const auto mayRetry = [logger](const std::exception& failure) {
        logger->log(LogLevel::Error, "Party", "Join party failed", failure);
        // `rfind` with position 0 matches only at the start of the text. "party.joinDenied?x"
        // gives 0, so there is no retry; "error party.joinDenied" gives npos, so the join is tried
        // again.
        return std::string(failure.what()).rfind("party.joinDenied", 0) != 0;
    };
    // Taking the task rather than its value lets the join start however the leave ended.
    PartyTask retried = leave.then([attempt, mayRetry, token](pplx::task<void>) {
        return withRetries(attempt, joinRetryDelay, joinAttempts, mayRetry, nullptr, token);
    }, onPool());
    // A failed join fails with its own error; it never leaves a party another join made meanwhile.
    return retried.then([token](PartyTask finished) {
        try {
            return finished.get();
        } catch (const pplx::task_canceled&) {
            throw;
        } catch (...) {
            // Once the caller has cancelled, whatever error the interrupted step produced is
            // reported as a cancellation. Without a cancellation the original error is passed on.
            if (token.is_canceled()) {
                throw pplx::task_canceled();
            }
            throw;
        }
    }, dispatcherOptions());
}

pplx::task<std::string> Party_Impl::resolvePartyConnectionToken(const PartyId& partyId, ct token)
{
    pplx::task<std::string> sceneId;
    if (partyId.type == connectionTokenPartyIdType) {
        // A connection token needs no exchange, so no request is made and the users API is not
        // consulted.
        return pplx::task_from_result(partyId.id);
    }
    if (partyId.type == sceneIdPartyIdType) {
        sceneId = pplx::task_from_result(partyId.id);
    } else {
        // Any other type is left to the provider of the platform named in the id; its scene id
        // then takes the same exchange as one given directly.
        sceneId = platformPartySceneId(partyId, token);
    }
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    return sceneId.then([weakSelf, token](std::string id) {
        std::shared_ptr<Party_Impl> self = weakSelf.lock();
        if (!self) {
            throw std::runtime_error("party.clientDestroyed");
        }
        std::shared_ptr<Users::UsersApi> users = self->usersApi.lock();
        if (!users) {
            throw ObjectDeletedException("UsersApi");
        }
        return users->getSceneConnectionToken(partyServiceType, id, token);
    }, onPool());
}

// The first provider whose name equals the id's platform answers; later ones are not tried, even
// if it fails. With no match the task fails with "party.unsupportedPlatform".
pplx::task<std::string> Party_Impl::platformPartySceneId(const PartyId& partyId, ct token)
{
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        if (provider->getPlatformName() == partyId.platform) {
            return provider->getPartySceneId(partyId, token).then([](std::string sceneId) {
                // An empty scene id counts as a failure here, so it is never sent on in the
                // request for a connection token.
                if (sceneId.empty()) {
                    throw std::runtime_error("No sceneId associated to this partyId");
                }
                return sceneId;
            }, onPool());
        }
    }
    return pplx::task_from_exception<std::string>(std::runtime_error("party.unsupportedPlatform"));
}

// Connects, waits for the container, then runs the joining hooks. From the moment the scene is
// connected, every stage that fails must disconnect it itself, or the client would stay a member
// of a party that nobody holds.
PartyTask Party_Impl::connectToPartyScene(const std::string& token, const JoinMetadata& joinMetadata, ct cancellation)
{
    std::shared_ptr<Users::UsersApi> users = usersApi.lock();
    if (!users) {
        return pplx::task_from_exception<std::shared_ptr<PartyContainer>>(ObjectDeletedException("UsersApi"));
    }
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    return users
        ->connectToPrivateSceneByToken(
            token,
            [weakSelf](std::shared_ptr<Scene> scene) {
                // Weak, so that a connection in progress does not keep the party alive. If the
                // party has gone, the scene is left uninitialized and the next step disconnects
                // it.
                if (std::shared_ptr<Party_Impl> self = weakSelf.lock()) {
                    self->initializePartyScene(scene);
                }
            },
            cancellation)
        .then([weakSelf](std::shared_ptr<Scene> scene) {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                // No container exists yet, so the scene itself is what has to be kept alive until
                // it is disconnected.
                leaveFailedJoinScene(scene, scene);
                throw ObjectDeletedException("PartyApi");
            }
            // The backend has made this client a member: its first state gets a bound of its own,
            // not what is left of the caller's, and a wait that fails leaves the scene.
            return self->createPartyContainer(scene, timeoutToken(firstStateLimit))
                .then([scene](PartyTask made) {
                    try {
                        return made.get();
                    } catch (...) {
                        leaveFailedJoinScene(scene, scene);
                        throw;
                    }
                }, onPoolOnceConnected());
        }, onPoolOnceConnected())
        .then([weakSelf, joinMetadata](std::shared_ptr<PartyContainer> container) {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                // From here on the container holds the scene, so it is the container that is kept
                // until the disconnection has ended.
                leaveFailedJoinScene(container->scene(), container);
                throw ObjectDeletedException("PartyApi");
            }
            return self->runJoiningPartyEventHandlers(container, joinMetadata);
        }, onPoolOnceConnected());
}

// Runs the hooks strictly one after another, the platform providers before the event handlers.
// With two providers and one handler there are three steps; if the second fails, the third never
// starts and the last continuation receives the error.
PartyTask Party_Impl::runJoiningPartyEventHandlers(std::shared_ptr<PartyContainer> container,
                                                   const JoinMetadata& joinMetadata)
{
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    const std::string sceneId = container->scene()->id();
    pplx::task<void> chain = pplx::task_from_result();
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        // A continuation of a value is skipped when the step before it failed, which is what stops
        // the chain at the first failure.
        chain = chain.then([weakSelf, provider, sceneId]() {
            if (!weakSelf.lock()) {
                throw ObjectDeletedException("PartyApi");
            }
            return provider->joinSessionForParty(sceneId);
        }, dispatcherOptions());
    }
    for (std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        chain = chain.then([weakSelf, handler, sceneId, joinMetadata]() {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                throw ObjectDeletedException("PartyApi");
            }
            return handler->onJoiningParty(self, sceneId, joinMetadata);
        }, dispatcherOptions());
    }
    // Takes the task itself so that it also runs after a failed hook. The scene is then
    // disconnected and the hook's own error goes on to finishJoin.
    return chain.then([container](pplx::task<void> finished) {
        try {
            finished.get();
        } catch (...) {
            leaveFailedJoinScene(container->scene(), container);
            throw;
        }
        return container;
    }, onPool());
}

// The last step of every join, shared by startPartyTask and accepted invitations. It announces the
// party or, on failure, frees the slot, releases a waiting leave and raises the error; the
// returned task is the one the caller sees.
pplx::task<void> Party_Impl::finishJoin(std::weak_ptr<Party_Impl> weakSelf, std::shared_ptr<PartyTask> partyTask)
{
    return partyTask->then([weakSelf, partyTask](PartyTask finished) {
        std::shared_ptr<Party_Impl> self = weakSelf.lock();
        if (!self) {
            // Gone meanwhile: the join's failure, else the party's end, reaches the caller.
            finished.get();
            throw ObjectDeletedException("PartyApi");
        }
        // `joinFailed` is true when no party was made, and false when the join succeeded but
        // announcing it threw.
        const auto fail = [&self, &partyTask](const std::exception& failure, bool joinFailed) {
            std::shared_ptr<PartyTask> released;
            {
                std::lock_guard<std::recursive_mutex> lock(self->_partyMutex);
                // leaveParty may have emptied the slot meanwhile, and a newer join may have filled
                // it. Only this join's own entry is removed.
                if (self->_partyTask == partyTask) {
                    released = std::exchange(self->_partyTask, nullptr);
                }
                // A leave that took this join's task waits for a disconnection that never comes.
                if (joinFailed && self->_leaveTookTask == partyTask &&
                    self->_leaveTookGeneration == self->_leaveSignalGeneration) {
                    self->completeLeaveSignal();
                }
            }
            // Raised after the lock is released, with the slot already empty, so a subscriber can
            // start another join from its handler.
            self->_onPartyError(PartyError{0, failure.what()});
        };
        try {
            finished.get();
        } catch (const std::exception& failure) {
            fail(failure, true);
            throw;
        }
        try {
            // Subscribers hear of the joined party first, then its settings, then its members.
            self->raiseJoinedParty();
            self->raisePartySettingsUpdated(self->getPartySettings());
            MembersUpdate update;
            update.party = self;
            for (const PartyUserDto& member : self->getPartyMembers()) {
                // Every member present at the join is reported as Joined, so a subscriber can
                // build its list from this one update.
                update.updatedMembers.emplace_back(member, PartyMemberUpdateFlags::Joined);
            }
            self->raisePartyMembersUpdated(std::move(update));
        } catch (const std::exception& failure) {
            // The scene is connected in this case, so a leave waiting for it will see a real
            // disconnection; completing its signal here would end that leave too early.
            fail(failure, false);
            throw;
        }
    }, onPool());
}

// Ends the current leave and prepares the next. A task completion event can be set only once, so
// it is replaced at once by a new one. The three fields must change under the same lock that
// leaveParty holds when it reads them.
void Party_Impl::completeLeaveSignal()
{
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    _leaveSignal.set();
    _leaveSignal = pplx::task_completion_event<void>();
    _leaveSignalGeneration += 1;
    _leaveTookTask.reset();
}

// Empties the slot first, so the party can be joined again at once; that join waits for
// `_leaveTask`. The returned task follows the leave signal, not the disconnect call.
pplx::task<void> Party_Impl::leaveParty(ct token)
{
    std::shared_ptr<PartyTask> taken;
    pplx::task<void> leave;
    {
        std::lock_guard<std::recursive_mutex> lock(_partyMutex);
        if (!_partyTask) {
            return pplx::task_from_result(dispatcherOptions());
        }
        taken = std::exchange(_partyTask, nullptr);
        // The join is still running and may fail, in which case no scene will ever disconnect. It
        // is noted with the current generation so that finishJoin can complete this leave.
        if (!taken->is_done()) {
            _leaveTookTask = taken;
            _leaveTookGeneration = _leaveSignalGeneration;
        }
        // Bound to the present signal: completeLeaveSignal swaps in a new one for later leaves,
        // and this task still ends with the old one.
        _leaveTask = pplx::create_task(_leaveSignal, dispatcherOptions());
        leave = _leaveTask;
        std::shared_ptr<ILogger> logger = _logger;
        // Nothing of this runs for a join that fails: its final step completes this leave.
        taken->then([token, logger, leave](PartyTask joined) {
            std::shared_ptr<PartyContainer> container;
            try {
                container = joined.get();
            } catch (...) {
                return pplx::task_from_result();
            }
            // The caller's token reaches the disconnection only; cancelling it does not cancel the
            // returned leave task.
            return container->scene()->disconnect(token).then([container, logger, leave](pplx::task<void> done) {
                try {
                    done.get();
                } catch (const std::exception& failure) {
                    // A failed disconnection is logged and not passed on; the leave goes on
                    // waiting for its signal.
                    logger->log(LogLevel::Debug, "PartyApi::leaveParty", "An error occurred while leaving the party",
                                failure);
                }
                // The disconnection of a scene that was already closing ends at once, before the
                // scene is disconnected: the container, whose relay completes the leave when it
                // is, stays until the leave has ended.
                return leave.then([container](pplx::task<void>) {}, onPool());
            }, onPool());
        }, onPool());
    }
    // Raised once unlocked: its subscribers may read the party.
    setGameFinderStatus(PartyGameFinderStatus::PartyNotSearching);
    return leave;
}

}  // namespace Galewind::Party::details
