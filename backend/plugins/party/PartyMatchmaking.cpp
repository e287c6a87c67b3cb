// The party's group matchmaking: every member follows the GameFinder its settings name, reports
// its ready status with the settings version it has seen, and the party turns its finder's status
// and found games into party events; a party placed in a game session reserves a place in it.
#include <stdexcept>

#include "foundation/Logger.h"
#include "plugins/party/PartyService.h"
#include "plugins/party/Party_Impl.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

// Names the pool explicitly, because a pplx continuation given no options inherits the scheduler
// of the task it follows, which may be the dispatcher.
pplx::task_options onPool() { return pplx::task_options(pplx::get_ambient_scheduler()); }

// On the pool, cancelled instead of run once `token` fired.
pplx::task_options onPool(pplx::cancellation_token token)
{
    pplx::task_options options = onPool();
    options.set_cancellation_token(token);
    return options;
}

}  // namespace

// Brings the finder connection in line with the name in the mirrored settings. Callers must store
// the new settings first, since the name is read from _state and not passed in. An unchanged name
// returns early, so settings updates that touch other fields leave a running connection alone.
void PartyService::syncGameFinderConnection()
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    const std::string name = _state.settings.gameFinderName;
    if (name == _currentGameFinder || !_gameFinder) {
        return;
    }
    // Cancelling comes before the source is replaced: steps queued for the old name hold the old
    // token and stop, while those queued below get a token that has not fired.
    _gameFinderConnectionSource.cancel();
    _gameFinderConnectionSource = pplx::cancellation_token_source();
    _gameFinder->disconnectFinder(_currentGameFinder, pplx::cancellation_token::none()).then([](pplx::task<void> done) {
        try {
            // Waiting observes a failed disconnect; pplx ends the process when a task's exception
            // is never observed.
            done.wait();
        } catch (...) {
        }
    });
    _currentGameFinder = name;
    // With no finder named, only the disconnection takes place and no new step is queued.
    // updatePlayerStatus refuses status changes in that state.
    if (name.empty()) {
        return;
    }
    _logger->log(LogLevel::Trace, "PartyService", "Connecting to the party's GameFinder", name);
    const pplx::cancellation_token token = _gameFinderConnectionSource.get_token();
    const std::weak_ptr<PartyService> weakSelf = shared_from_this();
    std::shared_ptr<GameFinder::GameFinderApi> gameFinder = _gameFinder;
    // New steps are appended to the previous task rather than started beside it, so connections do
    // not overlap. Going from finder A to B to C quickly, C's step waits for B's to end, and B's
    // step gives up if its token fired before it ran.
    _gameFinderConnectionTask =
        _gameFinderConnectionTask
            .then([weakSelf, gameFinder, name, token](pplx::task<void> previous) {
                // The step before was for an older name, cancelled when this one began: however it
                // ended, this step goes on with its own name.
                try {
                    previous.wait();
                } catch (...) {
                }
                // Checked again when the step runs, as the party may have gone or the name changed
                // while it waited. Cancelling here reaches the next continuation as task_canceled,
                // which it takes quietly.
                if (!weakSelf.lock() || token.is_canceled()) {
                    pplx::cancel_current_task();
                }
                return gameFinder->connectFinder(name, token);
            }, onPool(token))
            .then([weakSelf, name, token](pplx::task<void> connected) {
                std::shared_ptr<PartyService> self = weakSelf.lock();
                try {
                    connected.get();
                    if (self) {
                        self->_logger->log(LogLevel::Trace, "PartyService", "Connected to the GameFinder", name);
                    }
                } catch (const pplx::task_canceled&) {
                } catch (const std::exception& failure) {
                    // A connection interrupted by cancellation can also surface as another
                    // exception type, so the token decides whether this counts as a failure.
                    if (token.is_canceled()) {
                        // Ended by a newer name (or the party's end), not a failure of the party.
                        return;
                    }
                    if (self) {
                        self->_logger->log(LogLevel::Error, "PartyService",
                                           "Error connecting to the GameFinder '" + name + "'", failure);
                        // Disconnected outside the party's lock: the scene's own locks are
                        // taken there, and its state changes take the party's lock.
                        std::shared_ptr<Scene> scene;
                        {
                            // The scene is taken and cleared under one lock, so a later failure
                            // finds no scene and does not request a second disconnection.
                            std::lock_guard<std::recursive_mutex> relock(self->_stateMutex);
                            scene = self->_scene.lock();
                            self->_scene.reset();
                        }
                        if (scene) {
                            scene->disconnect(pplx::cancellation_token::none()).then([](pplx::task<void> done) {
                                try {
                                    done.wait();
                                } catch (...) {
                                }
                            });
                        }
                    }
                    // Keeps the stored connection task failed, so a status 1 update waiting on it
                    // fails as well instead of being sent without a finder.
                    throw;
                }
            }, onPool(token));
}

// Changes the local member's status in the mirror first, then sends it. A status equal to the
// mirrored one, or a local user missing from the members, completes at once without a request,
// even when no finder is set. With a mirrored 0, a call with 1 goes on and a call with 0 ends
// here.
pplx::task<void> PartyService::updatePlayerStatus(int32_t status)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    const pplx::task_options onDispatcher{pplx::scheduler_ptr(_dispatcher)};
    bool changes = false;
    for (const PartyUserDto& member : _state.members) {
        if (member.userId == localUserId) {
            changes = member.status != status;
            break;
        }
    }
    if (!changes) {
        // Built on the dispatcher so that continuations the caller adds without options run there
        // too.
        return pplx::task_from_result(onDispatcher);
    }
    if (_state.settings.gameFinderName.empty()) {
        return pplx::task_from_exception<void>(std::runtime_error("party.partyNotReady"), onDispatcher);
    }
    applyMemberStatuses({MemberStatusUpdate{localUserId, status}});
    // The callee locks _stateMutex again on this thread, which works because the mutex is
    // recursive.
    return resyncOnFailure(updatePlayerStatusWithRetries(status));
}

// Sends the status with the settings version known at this moment. If the server answers that the
// version is outdated, it waits for the current synchronisation and calls itself, which reads the
// version afresh. Sent with version 4 while the server is at 5, the request is refused, and once
// the mirror holds 5 the second attempt carries 5.
pplx::task<void> PartyService::updatePlayerStatusWithRetries(int32_t status)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    const std::pair<int32_t, int32_t> request{status, _state.settings.settingsVersion};
    // Status 1 waits for the finder connection to complete; other statuses are sent without
    // waiting.
    pplx::task<void> start = status == 1 ? _gameFinderConnectionTask : pplx::task_from_result();
    const std::weak_ptr<PartyService> weakSelf = shared_from_this();
    std::shared_ptr<RpcService> rpc = _rpc;
    return start
        .then([weakSelf, rpc, request]() {
            if (!weakSelf.lock()) {
                return pplx::task_from_result();
            }
            return rpc->rpc<void>("party.updategamefinderplayerstatus", pplx::cancellation_token::none(),
                                  std::make_tuple(request.first, request.second));
        }, onPool())
        .then([weakSelf, status](pplx::task<void> sent) {
            try {
                sent.get();
                return pplx::task_from_result();
            } catch (const std::exception& failure) {
                std::shared_ptr<PartyService> self = weakSelf.lock();
                // Once the party is gone there is nobody to retry for, so the failure is dropped
                // and the task completes normally.
                if (!self) {
                    return pplx::task_from_result();
                }
                // The outdated case is recognised by the exact error text. Other failures go on to
                // resyncOnFailure in updatePlayerStatus.
                if (std::string(failure.what()) != "party.settingsOutdated") {
                    throw;
                }
                self->_logger->log(LogLevel::Debug, "PartyService::updatePlayerStatusWithRetries",
                                   "Local settings outdated ; retrying", "");
                // If the synchronisation itself fails, this continuation does not run and its
                // error becomes the result.
                return self->currentSyncTask().then([weakSelf, status]() {
                    std::shared_ptr<PartyService> alive = weakSelf.lock();
                    return alive ? alive->updatePlayerStatusWithRetries(status) : pplx::task_from_result();
                }, onPool());
            }
        }, onPool());
}

// The party interface's side

pplx::task<void> Party_Impl::updatePlayerStatus(int32_t status)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    return party->partyService()->updatePlayerStatus(status);
}

// Fails with party.notInParty when there is no party; otherwise the caller's token travels with
// the RPC, so the caller can cancel the request.
pplx::task<std::string> Party_Impl::requestGameSessionReservation(ct token)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<std::string>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    return party->partyService()->rpc()->rpc<std::string>("JoinGameParty.RequestReservationInCurrentGamesession",
                                                          token);
}

// Translates a finder's status into the party's. Events of finders other than the one in the
// party's settings are ignored, and a getParty() that throws counts as having no party, so nothing
// escapes from that lookup into the event source.
void Party_Impl::onGameFinderStatusChanged(const GameFinder::GameFinderStatusChangedEvent& event)
{
    std::shared_ptr<PartyContainer> party;
    try {
        party = getParty();
    } catch (...) {
    }
    if (!party || party->getSettings().gameFinderName != event.gameFinder) {
        return;
    }
    // Two-way mapping: every finder status other than Searching becomes PartyNotSearching.
    setGameFinderStatus(event.status == GameFinder::GameFinderStatus::Searching ? PartyGameFinderStatus::PartySearching
                                                                               : PartyGameFinderStatus::PartyNotSearching);
}

// Passes the found game on unchanged, under the same filter as the status handler: the event's
// finder must be the one the party's settings name.
void Party_Impl::onGameFound(const GameFinder::GameFoundEvent& event)
{
    std::shared_ptr<PartyContainer> party;
    try {
        party = getParty();
    } catch (...) {
    }
    if (party && party->getSettings().gameFinderName == event.gameFinder) {
        _onGameFound(event);
    }
}

}  // namespace Galewind::Party::details
