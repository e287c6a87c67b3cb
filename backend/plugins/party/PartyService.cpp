/*
 * Keeps a local mirror of a scene's party state and raises events when it changes. Host messages
 * each carry a version: a change is applied only when it directly follows the mirror's version,
 * and otherwise the full state is requested and compared with the mirror. The state, its version
 * and the bookkeeping of the running request are guarded by one recursive mutex, which is also
 * held while settings and member events are raised. The object has to be owned by a shared_ptr
 * before initialize() registers its routes; callbacks hold it weakly, so they do not prolong its
 * life.
 */
#include "plugins/party/PartyService.h"

#include <stdexcept>
#include <unordered_map>

#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Tasks.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

const std::string serviceCategory = "PartyService";

// Parsed once, on first use. The dereference relies on the literal being a valid revision; it
// gives 201908301.
int32_t oldStateRequestRevision()
{
    static const int32_t revision = *parseRevision("2019-08-30.1");
    return revision;
}

// A pplx continuation without a scheduler of its own takes over that of the task it follows, so
// the pool is named explicitly where work should run there.
pplx::task_options onPool() { return pplx::task_options(pplx::get_ambient_scheduler()); }

std::string number(int64_t value) { return std::to_string(value); }

}  // namespace

// The scene is kept weakly because its own container holds this service as a singleton; a strong
// pointer would make a cycle that frees neither.
PartyService::PartyService(std::weak_ptr<Scene> scene) : _scene(std::move(scene))
{
    std::shared_ptr<Scene> held = _scene.lock();
    if (!held) {
        throw std::runtime_error("The scene ptr is invalid");
    }
    DependencyScope& scope = held->dependencyResolver();
    _logger = scope.resolve<ILogger>();
    _rpc = scope.resolve<RpcService>();
    try {
        // Only a failed resolution is tolerated. _gameFinder then stays null, which
        // onConnectionState checks before using it.
        _gameFinder = scope.resolve<GameFinder::GameFinderApi>();
    } catch (const DependencyResolutionException&) {
        // A client without the GameFinder plugin: the party does not matchmake.
    }
    _dispatcher = scope.resolve<IActionDispatcher>();
    _users = scope.resolve<Users::UsersApi>();
    localUserId = _users->userId();

    const std::string serverProtocol = held->getHostMetadata("galewind.party");
    const std::string serverRevisionText = held->getHostMetadata("galewind.party.revision");
    _logger->log(LogLevel::Info, serviceCategory,
                 std::string("Protocol version: client=") + clientProtocolVersion + ", server=" + serverProtocol, "");
    _logger->log(LogLevel::Info, serviceCategory, "Server revision=" + serverRevisionText, "");
    // The revision that picks the state request comes from the protocol metadata; the separate
    // revision text is only logged. A protocol text that parseRevision refuses leads to the
    // default revision.
    _serverRevision = parseRevision(serverProtocol).value_or(defaultServerRevision);
}

PartyService::~PartyService()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_stateMutex);
        // The continuation observes a possible failure of the task. pplx ends the process when a
        // task's exception is dropped without anybody having looked at it.
        _gameFinderConnectionTask.then([](pplx::task<void> finished) {
            try {
                finished.wait();
            } catch (...) {
            }
        });
    }
    _connectionSubscription.unsubscribe();
}

void PartyService::initialize()
{
    // Throws when no shared_ptr owns the object yet, so this cannot be called from the
    // constructor.
    const std::weak_ptr<PartyService> weakSelf = shared_from_this();
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        throw std::runtime_error("The scene ptr is invalid");
    }
    std::shared_ptr<RpcService> rpc = scene->dependencyResolver().resolve<RpcService>();
    using Handler = pplx::task<void> (PartyService::*)(std::shared_ptr<RpcRequestContext>);
    // Binds each versioned change message, and the full state message, to its handler. A new
    // message of this kind needs a row here and a handler with the same signature.
    const std::pair<const char*, Handler> procedures[] = {
        {"party.getPartyStateResponse", &PartyService::handlePartyStateResponse},
        {"party.settingsUpdated", &PartyService::handleSettingsUpdate},
        {"party.memberDataUpdated", &PartyService::handleUserDataUpdate},
        {"party.memberStatusUpdated", &PartyService::handleMemberStatusUpdate},
        {"party.memberConnected", &PartyService::handleMemberConnected},
        {"party.memberDisconnected", &PartyService::handleMemberDisconnected},
        {"party.leaderChanged", &PartyService::handleLeaderChanged},
    };
    RpcProcedureOptions options;
    // Only the host may change the mirror; the same routes sent by other peers are not accepted.
    options.originFilter = MessageOriginFilter::Host;
    // Order is not asked of the RPC layer: the version in each change message shows when one
    // arrives out of turn.
    options.ordered = false;
    // The lambda needs the form handler = handler because C++17 does not let a lambda capture a
    // structured binding by its plain name.
    for (const auto& [route, handler] : procedures) {
        rpc->addProcedure(
            route,
            [weakSelf, handler = handler](std::shared_ptr<RpcRequestContext> context) -> pplx::task<void> {
                // Holding the service for the whole call keeps it alive while the handler runs.
                // Once it is gone, the call completes without doing anything.
                std::shared_ptr<PartyService> self = weakSelf.lock();
                if (!self) {
                    return pplx::task_from_result();
                }
                // shared_ptr has no ->* operator, hence get().
                return (self.get()->*handler)(std::move(context));
            },
            options);
    }
    scene->addRoute(
        "party.gameFinderFailed",
        [weakSelf](std::shared_ptr<ScenePacket> packet) {
            PartyGameFinderFailure failure = Serializer::deserialize<PartyGameFinderFailure>(packet->stream);
            if (std::shared_ptr<PartyService> self = weakSelf.lock()) {
                self->gameFinderFailedEvent(failure);
            }
        },
        MessageOriginFilter::Host, {});
    // Kept in a member because the destructor ends the subscription through it.
    _connectionSubscription = scene->getConnectionStateChangedObservable().subscribe([weakSelf](ConnectionState state) {
        if (std::shared_ptr<PartyService> self = weakSelf.lock()) {
            self->onConnectionState(state.state, state.reason);
        }
    });
}

// Turns the scene's connection states into party events; states other than connected and
// disconnected are passed over. A standard exception from an event handler is logged here and does
// not reach the code that reports the connection change.
void PartyService::onConnectionState(int32_t state, const std::string& reason)
{
    try {
        if (state == ConnectionState::Connected) {
            connectedEvent();
        } else if (state == ConnectionState::Disconnected) {
            if (_gameFinder) {
                // Not waited for; its failure is dropped.
                std::string finder;
                {
                    // The name is copied inside a short lock so that the call to the game finder
                    // below runs without the mutex held.
                    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
                    finder = _state.settings.gameFinderName;
                }
                _gameFinder->disconnectFinder(finder, pplx::cancellation_token::none()).then([](pplx::task<void> done) {
                    try {
                        done.wait();
                    } catch (...) {
                    }
                });
            }
            // The reason text alone tells a kick from a departure: exactly "party.kicked" means
            // Kicked, anything else, a lost connection included, means Left.
            leftPartyEvent(reason == "party.kicked" ? MemberDisconnectionReason::Kicked : MemberDisconnectionReason::Left);
        }
    } catch (const std::exception& failure) {
        _logger->log(LogLevel::Error, "PartyService::ConnectionStateChanged",
                     "An exception was thrown by a connection event handler", failure);
    }
}

// Reads the version that precedes the payload in a change message and decides whether the change
// may be applied. received is filled in either way, and the stream is left at the payload for
// readPayload. _state.version is not touched: the handler moves it only once the payload has been
// read.
bool PartyService::checkVersionNumber(RpcRequestContext& context, int32_t& received)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    msgpack::object_handle version = Serializer::deserializeObject(context.inputStream());
    received = readInt32(version.get());
    // At version 7 only 8 passes; a repeated 7 and an early 9 are both refused. At version 0 there
    // is no state to build on, so nothing passes. The sum is done in 64 bits so that it cannot
    // overflow at the largest int32_t.
    if (_state.version > 0 && int64_t(received) == int64_t(_state.version) + 1) {
        return true;
    }
    _logger->log(LogLevel::Trace, "PartyService::checkVersionNumber",
                 "Version number mismatch ; current=" + number(_state.version) + ", received=" + number(received), "");
    // The highest refused version is remembered so that applyPartyStateResponse can tell whether
    // the state it receives already includes that change.
    if (!_highestRefused || received > *_highestRefused) {
        _highestRefused = received;
    }
    syncPartyState();
    return false;
}

// Reads the second object of a change message, so it may only follow checkVersionNumber, which
// consumes the first.
template <class T, class Read>
T PartyService::readPayload(RpcRequestContext& context, Read read)
{
    try {
        msgpack::object_handle payload = Serializer::deserializeObject(context.inputStream());
        return read(payload.get());
    } catch (const std::exception& failure) {
        // The mirror keeps its version and content; the full state brings the lost change.
        _logger->log(LogLevel::Warn, serviceCategory, "An update could not be read; synchronising the party state",
                     failure);
        syncPartyState();
        // Rethrown so that the handler stops before it sets the new version; otherwise the mirror
        // would claim a change it does not contain.
        throw;
    }
}

// Takes the full state that arrives as a message of its own, as the older request, which returns
// no value, needs. There is no version check, since a full state replaces the mirror whatever its
// version was.
pplx::task<void> PartyService::handlePartyStateResponse(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // A state that cannot be read or is over capacity throws here, before the mirror is touched.
    PartyState state = Serializer::deserialize<PartyState>(context->inputStream());
    applyPartyStateResponse(std::move(state));
    return pplx::task_from_result();
}

// Shows the steps the other change handlers share: check the version, read the payload, set the
// version, apply. The lock spans all four, so no other change can come between the check and the
// update.
pplx::task<void> PartyService::handleSettingsUpdate(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    _logger->log(LogLevel::Trace, "PartyService::handleSettingsUpdate",
                 "Received settings update, version = " + number(received), "");
    const PartySettingsDto settings = readPayload<PartySettingsDto>(*context, [](const msgpack::object& value) {
        return readPartySettingsDto(value);
    });
    // Moved on even if applySettings then finds nothing new: the message has used up this version,
    // and the next change will be one above it.
    _state.version = received;
    applySettings(settings);
    return pplx::task_from_result();
}

pplx::task<void> PartyService::handleUserDataUpdate(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    _logger->log(LogLevel::Trace, "PartyService::handleUserDataUpdate",
                 "Received user data update, version = " + number(received), "");
    // Reading into a separate record first means that a payload that fails half-way leaves the
    // member's data as it was.
    const MemberDataUpdate update = readPayload<MemberDataUpdate>(*context, [](const msgpack::object& value) {
        return readMemberDataUpdate(value);
    });
    _state.version = received;
    applyUserData(update);
    return pplx::task_from_result();
}

pplx::task<void> PartyService::handleMemberStatusUpdate(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    _logger->log(LogLevel::Trace, "PartyService::handleMemberStatusUpdate",
                 "Received member status update, version = " + number(received), "");
    // One message may change several members under a single version, so the list is read as a
    // whole before the first status is written.
    const std::vector<MemberStatusUpdate> updates = readPayload<std::vector<MemberStatusUpdate>>(
        *context, [](const msgpack::object& value) { return readMemberStatusUpdates(value); });
    _state.version = received;
    applyMemberStatuses(updates);
    return pplx::task_from_result();
}

pplx::task<void> PartyService::handleMemberConnected(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    const PartyUserDto member = readPayload<PartyUserDto>(*context, [](const msgpack::object& value) {
        return readPartyUserDto(value);
    });
    _logger->log(LogLevel::Trace, "PartyService::handleMemberConnected",
                 "New party member: Id=" + member.userId + ", version = " + number(received), "");
    // Set before the arrival is judged: if the party is full and the member is dropped, the
    // version still counts as used and the next change is not taken for a gap.
    _state.version = received;
    applyMemberConnected(member);
    return pplx::task_from_result();
}

pplx::task<void> PartyService::handleMemberDisconnected(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    // The log entry comes after this read, unlike in the settings handler, because it names the
    // member and the reason.
    const MemberDisconnection disconnection = readPayload<MemberDisconnection>(
        *context, [](const msgpack::object& value) { return readMemberDisconnection(value); });
    _logger->log(LogLevel::Trace, "PartyService::handleMemberDisconnected",
                 "Member disconnected: Id=" + disconnection.userId + ", Reason=" + number(disconnection.reason) +
                     ", version = " + number(received),
                 "");
    _state.version = received;
    applyMemberDisconnected(disconnection);
    return pplx::task_from_result();
}

pplx::task<void> PartyService::handleLeaderChanged(std::shared_ptr<RpcRequestContext> context)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    int32_t received = 0;
    if (!checkVersionNumber(*context, received)) {
        return pplx::task_from_result();
    }
    // The payload is a bare text, the new leader's user id, not an array of fields.
    const std::string leader = readPayload<std::string>(*context, [](const msgpack::object& value) {
        return readString(value);
    });
    _logger->log(LogLevel::Trace, "PartyService::handleLeaderChanged",
                 "New leader: Id=" + leader + ", version = " + number(received), "");
    _state.version = received;
    applyLeaderChanged(leader);
    return pplx::task_from_result();
}

// Called with _stateMutex held by the methods here. A handler may read the state on the same
// thread, as the mutex is recursive, but must not wait for another thread that needs it. The list
// can be empty, for instance after a full state that changed no member.
void PartyService::raiseMembers(std::vector<PartyMemberUpdate> updates)
{
    MembersUpdate update;
    update.updatedMembers = std::move(updates);
    membersUpdatedEvent(std::move(update));
}

// Replaces the mirror with a full state and reports only what differs per member. If A (leader)
// and B become B (leader) and C, the updates are B BecameLeader, C Joined and A Left.
void PartyService::applyPartyStateResponse(PartyState state)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    _logger->log(LogLevel::Trace, "PartyService::applyPartyStateResponse",
                 "Received party state, version = " + number(state.version), "");
    // The pointers lead into _state.members, so the whole comparison has to be finished before
    // _state is replaced below. Entries are erased as they are matched; those that remain belong
    // to members who left.
    std::unordered_map<std::string, const PartyUserDto*> previous;
    for (const PartyUserDto& member : _state.members) {
        previous.emplace(member.userId, &member);
    }
    std::vector<PartyMemberUpdate> updates;
    for (PartyUserDto& member : state.members) {
        // The wire form does not carry the leader mark, so it has to be set before the member is
        // compared or copied into an update.
        member.isLeader = member.userId == state.leaderId;
        const auto found = previous.find(member.userId);
        if (found == previous.end()) {
            updates.emplace_back(member, PartyMemberUpdateFlags::Joined);
            continue;
        }
        const PartyUserDto& old = *found->second;
        // One update can carry several flags: a member who became leader and changed status gives
        // 32 | 8 = 40.
        PartyMemberUpdate update;
        update.member = member;
        if (old.isLeader != member.isLeader) {
            update.add(member.isLeader ? PartyMemberUpdateFlags::BecameLeader : PartyMemberUpdateFlags::LostLeadership);
        }
        if (old.status != member.status) {
            update.add(PartyMemberUpdateFlags::StatusChanged);
        }
        if (old.userData != member.userData) {
            update.add(PartyMemberUpdateFlags::UserDataChanged);
        }
        // Only the map entry goes; the old member itself lives in _state.members and stays
        // readable for the rest of the loop.
        previous.erase(found);
        if (update.flags != 0) {
            updates.push_back(std::move(update));
        }
    }
    // Walks the old list instead of the map so that departures are reported in party order.
    // Comparing the address reports an id once even if the old list held it twice.
    for (const PartyUserDto& old : _state.members) {
        const auto gone = previous.find(old.userId);
        if (gone != previous.end() && gone->second == &old) {
            updates.emplace_back(old, PartyMemberUpdateFlags::Left);
        }
    }
    // In place before the events are raised, so a handler that asks for the state sees the new
    // one.
    _state = std::move(state);
    syncGameFinderConnection();
    // A change refused while this state was on its way may be newer than it: ask once more.
    if (_highestRefused) {
        // With 9 refused and a state of version 8, the change is still missing and another request
        // is needed; a state of version 9 or later already contains it.
        if (*_highestRefused > _state.version) {
            if (_syncTask.is_done()) {
                _highestRefused.reset();
                syncPartyState();
            } else {
                // While the sync is still running, syncPartyState() would only return that same
                // task and send nothing. The flag makes the running sync ask again when its
                // request finishes.
                _askAgain = true;
            }
        }
        _highestRefused.reset();
    }
    // Raised for every full state, even one with the same settings, unlike in applySettings.
    settingsUpdatedEvent(PartySettings(_state.settings));
    raiseMembers(std::move(updates));
    // Set after the events: a join that waits for the first state finishes only once they were
    // raised, so that its relays never pass them on (the join's completion raises its own).
    _firstStateSignal.set();
}

bool PartyService::takeAskAgain()
{
    // Reading and clearing under one lock means that a single mark leads to a single further
    // request.
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    return std::exchange(_askAgain, false);
}

void PartyService::applySettings(const PartySettingsDto& settings)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // Versions are compared for equality, not order: holding 5, another 5 is ignored, while 4 or 6
    // replaces the settings as a whole.
    if (settings.settingsVersion == _state.settings.settingsVersion) {
        return;
    }
    _state.settings = settings;
    syncGameFinderConnection();
    settingsUpdatedEvent(PartySettings(_state.settings));
}

// An id the party does not hold is ignored, and data equal to what is stored raises no event.
void PartyService::applyUserData(const MemberDataUpdate& update)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    for (PartyUserDto& member : _state.members) {
        if (member.userId == update.userId) {
            if (member.userData != update.userData) {
                member.userData = update.userData;
                raiseMembers({PartyMemberUpdate(member, PartyMemberUpdateFlags::UserDataChanged)});
            }
            return;
        }
    }
}

// Raises at most one event for the whole list. If A goes from 0 to 1 and B is sent its present
// status, both appear in the event; if B is sent alone, there is none. Unknown ids are skipped.
void PartyService::applyMemberStatuses(const std::vector<MemberStatusUpdate>& updates)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    std::vector<PartyMemberUpdate> entries;
    bool changed = false;
    for (const MemberStatusUpdate& update : updates) {
        for (PartyUserDto& member : _state.members) {
            if (member.userId == update.userId) {
                // Compared before the next line overwrites the old status, and kept true once set.
                changed = changed || member.status != update.status;
                member.status = update.status;
                entries.emplace_back(member, PartyMemberUpdateFlags::StatusChanged);
                break;
            }
        }
    }
    if (changed) {
        raiseMembers(std::move(entries));
    }
}

void PartyService::applyMemberConnected(const PartyUserDto& member)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    const uint32_t capacity = partyCapacity(_state.settings);
    // At the limit there is already no room: with a capacity of 4 and four members, a fifth is
    // refused.
    if (_state.members.size() >= capacity) {
        // A full party takes no one more: the arrival is dropped, as a full state that holds it would be.
        _logger->log(LogLevel::Warn, serviceCategory, "A member arrival beyond the party's capacity was refused",
                     PartyOverCapacity(_state.members.size() + 1, capacity).what());
        return;
    }
    PartyUserDto added = member;
    // An arrival does not bring leadership; that changes through a leader message or a full state.
    added.isLeader = false;
    _state.members.push_back(added);
    raiseMembers({PartyMemberUpdate(added, PartyMemberUpdateFlags::Joined)});
}

void PartyService::applyMemberDisconnected(const MemberDisconnection& disconnection)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    for (auto it = _state.members.begin(); it != _state.members.end(); ++it) {
        if (it->userId == disconnection.userId) {
            // Copies the member before the erase below destroys it.
            PartyMemberUpdate entry(*it, PartyMemberUpdateFlags::Left);
            if (disconnection.reason == 1) {
                // A kicked member carries both flags, so a listener that only looks for Left still
                // notices the departure.
                entry.add(PartyMemberUpdateFlags::Kicked);
            }
            _state.members.erase(it);
            raiseMembers({entry});
            // The erase has made the iterator invalid, so the loop must not go on.
            return;
        }
    }
}

// Moves the leader mark and reports both sides in one event, the loss before the gain. If the new
// leader is not among the members, leaderId is still stored and only the loss, if there is one, is
// reported.
void PartyService::applyLeaderChanged(const std::string& leaderId)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (leaderId == _state.leaderId) {
        return;
    }
    _state.leaderId = leaderId;
    std::vector<PartyMemberUpdate> entries;
    // The old leader is found by its mark, not by id, because leaderId has already been
    // overwritten.
    for (PartyUserDto& member : _state.members) {
        if (member.isLeader) {
            member.isLeader = false;
            entries.emplace_back(member, PartyMemberUpdateFlags::LostLeadership);
            break;
        }
    }
    for (PartyUserDto& member : _state.members) {
        if (member.userId == leaderId) {
            member.isLeader = true;
            entries.emplace_back(member, PartyMemberUpdateFlags::BecameLeader);
            break;
        }
    }
    raiseMembers(std::move(entries));
}

pplx::task<void> PartyService::requestPartyState()
{
    // This one server revision gets a call without a return value; its state comes in through
    // handlePartyStateResponse. For other revisions the state is the answer to the call itself.
    if (_serverRevision == oldStateRequestRevision()) {
        return _rpc->rpc<void>("party.getpartystate", pplx::cancellation_token::none());
    }
    const std::weak_ptr<PartyService> weakSelf = weak_from_this();
    return _rpc->rpc<PartyState>("party.getpartystate2", pplx::cancellation_token::none())
        .then(
            [weakSelf](PartyState state) {
                if (std::shared_ptr<PartyService> self = weakSelf.lock()) {
                    self->applyPartyStateResponse(std::move(state));
                }
            },
            onPool());
}

// Asks for the state until a request succeeds or the service is gone; the number of attempts has
// no limit. The returned task finishes only after the last request in the chain, because pplx
// unwraps a task returned from a continuation.
pplx::task<void> PartyService::syncPartyStateTaskWithRetries()
{
    const std::weak_ptr<PartyService> weakSelf = shared_from_this();
    pplx::task<void> request;
    try {
        request = requestPartyState();
    } catch (...) {
        // A request that throws at once becomes a failed task, so it takes the same retry path as
        // one that fails later.
        request = pplx::task_from_exception<void>(std::current_exception());
    }
    return request.then(
        [weakSelf](pplx::task<void> finished) -> pplx::task<void> {
            try {
                finished.get();
                std::shared_ptr<PartyService> self = weakSelf.lock();
                // Set by applyPartyStateResponse when the state just received was older than a
                // refused change.
                if (self && self->takeAskAgain()) {
                    return self->syncPartyStateTaskWithRetries();
                }
                return pplx::task_from_result();
            } catch (const std::exception& failure) {
                std::shared_ptr<PartyService> self = weakSelf.lock();
                if (!self) {
                    return pplx::task_from_result();
                }
                self->_logger->log(LogLevel::Error, "PartyService::syncPartyStateTaskWithRetries",
                                   "An error occurred during syncPartyState, retrying", failure);
                // The pause of 200 ms keeps a request that fails at once from turning into a busy
                // loop. The service is looked up again afterwards, since it may have been
                // destroyed meanwhile.
                return taskDelay(std::chrono::milliseconds(200)).then([weakSelf]() {
                    std::shared_ptr<PartyService> alive = weakSelf.lock();
                    return alive ? alive->syncPartyStateTaskWithRetries() : pplx::task_from_result();
                }, onPool());
            }
        },
        onPool());
}

// Lets at most one sync run at a time: callers that come while it runs share its task. The check
// and the start are under one lock so that two threads cannot both start one. pplx throws from
// is_done() on an empty task, so _syncTask must hold a real task from the start.
pplx::task<void> PartyService::currentSyncTask()
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (_syncTask.is_done()) {
        _syncTask = syncPartyStateTaskWithRetries();
    }
    return _syncTask;
}

// Starts or joins a sync without waiting for its end, which is why it can be called with the state
// mutex held. The continuation only observes a failure, so that pplx does not treat it as
// unhandled.
void PartyService::syncPartyState()
{
    currentSyncTask().then([](pplx::task<void> finished) {
        try {
            finished.wait();
        } catch (...) {
        }
    });
}

// Passes the outcome of a request on to the caller and, when it failed, also starts a sync, since
// the mirror may no longer match the server. The continuation runs on the dispatcher.
pplx::task<void> PartyService::resyncOnFailure(pplx::task<void> request)
{
    const std::weak_ptr<PartyService> weakSelf = shared_from_this();
    return request.then(
        [weakSelf](pplx::task<void> finished) {
            try {
                finished.get();
            } catch (...) {
                if (std::shared_ptr<PartyService> self = weakSelf.lock()) {
                    self->syncPartyState();
                }
                // Starting the sync does not turn the failure into a success: the caller still
                // gets the original exception.
                throw;
            }
        },
        pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
}

pplx::task<void> PartyService::waitForPartyState(pplx::cancellation_token token)
{
    // The signal is set at the end of applyPartyStateResponse, so a waiter continues only when the
    // mirror is filled and its events have been raised.
    return withCancellation(_firstStateSignal, pplx::task_options(token));
}

// Returns a copy made under the lock, so the caller sees the settings, members and version of one
// moment and can read them without the mutex. Later changes do not show in it.
PartyState PartyService::stateCopy() const
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    return _state;
}

}  // namespace Galewind::Party::details
