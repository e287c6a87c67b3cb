// The lobby, search and friends operations of the storefront service object and the handlers of
// the storefront's answers to them.
#include <chrono>
#include <optional>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/steam/SteamImpl.h"
#include "runtime/TimerThread.h"
#include "storefront/storefront.h"

namespace Galewind::Steam {
namespace {

// Limit on the wait for a storefront answer, handed to timeoutToken by the four requests that wait
// for one: lobby data, search, creation and joining. Leaving, writing data and changing
// joinability finish within the call and take no limit.
constexpr std::chrono::milliseconds requestLimit{10000};
// A key of 255 bytes and a value of 8192 bytes, each with its final zero.
constexpr int32_t keyBufferSize = SF_LOBBY_KEY_MAX + 1;
constexpr int32_t valueBufferSize = SF_LOBBY_VALUE_MAX + 1;

// Builds a Lobby from what the matchmaking interface answers at once; it makes no request of its
// own. onLobbyDataUpdateCallback calls it when the update for a lobby has arrived,
// onLobbyMatchList calls it for each match.
Lobby readLobby(const sf_matchmaking_t& mm, uint64_t id)
{
    Lobby lobby;
    lobby.id = id;
    lobby.numMembers = mm.get_num_lobby_members(id);
    lobby.maxMembers = mm.get_lobby_member_limit(id);
    lobby.owner = mm.get_lobby_owner(id);
    for (int32_t i = 0; i < lobby.numMembers; ++i) {
        uint64_t member = mm.get_lobby_member_by_index(id, i);
        // An invalid id ends the member list, so members can hold fewer entries than numMembers,
        // which keeps the storefront's count. With a count of 4 and an invalid third id,
        // numMembers is 4 and members has 2.
        if (!isValidSteamId(member)) {
            break;
        }
        LobbyMember entry;
        entry.id = member;
        std::string userId = mm.get_lobby_member_data(id, member, "galewind.userId");
        // An empty answer leaves no entry, so readers must look the key up and not expect it for
        // each member.
        if (!userId.empty()) {
            entry.data["galewind.userId"] = userId;
        }
        lobby.members.emplace(member, std::move(entry));
    }
    // One pair of buffers serves all entries. The copy goes through c_str(), which stops at the
    // first zero, so the rest of a longer earlier text stays out: "region" overwritten by "map"
    // and its zero reads as "map". An index whose read fails is skipped.
    std::string key(keyBufferSize, '\0'), value(valueBufferSize, '\0');
    const int32_t count = mm.get_lobby_data_count(id);
    for (int32_t i = 0; i < count; ++i) {
        if (mm.get_lobby_data_by_index(id, i, key.data(), keyBufferSize, value.data(), valueBufferSize)) {
            lobby.data.emplace(key.c_str(), value.c_str());
        }
    }
    return lobby;
}

// The event is completed before the task is made from it, so the caller receives a task that has
// already failed and nothing is thrown out of the call. The error is copied under its static type
// E: pass the concrete exception, not a reference to its base.
template <class T, class E>
pplx::task<T> failed(const E& error, const pplx::task_options& options)
{
    pplx::task_completion_event<T> event;
    event.set_exception(std::make_exception_ptr(error));
    return pplx::create_task(event, options);
}

pplx::task<void> failedVoid(std::exception_ptr error, const pplx::task_options& options)
{
    pplx::task_completion_event<void> event;
    event.set_exception(error);
    return pplx::create_task(event, options);
}

// Cancellation travels as a stored task_canceled exception, so get() throws it like another
// failure and a catch of std::exception sees it too.
pplx::task<void> cancelledVoid(const pplx::task_options& options)
{
    return failedVoid(std::make_exception_ptr(pplx::task_canceled()), options);
}

pplx::task<void> doneVoid(const pplx::task_options& options)
{
    pplx::task_completion_event<void> event;
    event.set();
    return pplx::create_task(event, options);
}

// One object for the null checks on the matchmaking interface; each failed task holds a copy of
// it.
const std::runtime_error noMatchmaking("SteamMatchmaking() returned null");

// What a lobby or member data write refuses before it writes (no matchmaking, a key or value
// over the storefront's sizes, a cancelled token): the answer, or none when the write may go on.
std::optional<pplx::task<void>> refusedLobbyWrite(const sf_matchmaking_t* mm, const std::string& key,
                                                  const std::string& value, const pplx::cancellation_token& token,
                                                  const pplx::task_options& options)
{
    // The first reason that applies is the one reported: a key that is too long together with a
    // cancelled token gives invalid_argument, not task_canceled. The null test has to stay,
    // because both callers use mm as soon as this function lets them pass.
    if (!mm) {
        return failedVoid(std::make_exception_ptr(noMatchmaking), options);
    }
    // Sizes count bytes without the final zero, so a key of 255 bytes passes and one of 256 is
    // refused. This agrees with keyBufferSize, which has room for 255 bytes and the zero when
    // readLobby reads the key back.
    if (key.size() > SF_LOBBY_KEY_MAX) {
        return failedVoid(std::make_exception_ptr(std::invalid_argument("Steam.SetLobbyData failed: key size too long.")), options);
    }
    if (value.size() > SF_LOBBY_VALUE_MAX) {
        return failedVoid(std::make_exception_ptr(std::invalid_argument("Steam.SetLobbyData failed: value size too long.")), options);
    }
    if (token.is_canceled()) {
        return cancelledVoid(options);
    }
    return std::nullopt;
}

}  // namespace

// onLobbyCreated puts this text into its error message. A number without a case, such as 4, gets
// the default text.
std::string SteamImpl::lobbyCreatedResultText(int32_t result)
{
    switch (result) {
    case 1: return "OK";
    case 2: return "Fail";
    case 3: return "NoConnection";
    case 15: return "AccessDenied";
    case 16: return "Timeout";
    case 25: return "LimitExceeded";
    default: return "Unknow";
    }
}

std::string SteamImpl::lobbyEnterResponseText(uint32_t response)
{
    // The response is the index, so the order of the texts carries their meaning. Index 0 is a
    // null filler that the range test below keeps out of reach; returning it would build a
    // std::string from a null pointer.
    static const char* const texts[] = {nullptr,   "Success",     "DoesntExist",  "NotAllowed",
                                        "Full",    "Error",       "Banned",       "Limited",
                                        "ClanDisabled", "CommunityBan", "BlockedYou", "YouBlockedMember"};
    // 11 gives the last entry, "YouBlockedMember". 15 lies beyond the table and is tested on its
    // own, while 0 and 12 to 14 get the default text.
    if (response >= 1 && response <= 11) {
        return texts[response];
    }
    return response == 15 ? "RatelimitExceeded" : "Unknow";
}

// ---- Lobby data ----------------------------------------------------------------------------

pplx::task<Lobby> SteamImpl::requestLobbyData(uint64_t lobbyId, pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failed<Lobby>(noMatchmaking, options);
    }
    // Each caller gets its own event, filed under the lobby id, and one update for that lobby
    // answers all events filed there. An event leaves the map either in onLobbyDataUpdateCallback
    // or in the time limit callback below; whichever takes it out decides its outcome.
    auto event = std::make_shared<pplx::task_completion_event<Lobby>>();
    if (!mm->request_lobby_data(lobbyId)) {
        event->set_exception(std::runtime_error("Steam request lobby data failed"));
        return pplx::create_task(*event, options);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        // Has to come before register_callback: on a token that is already cancelled, pplx runs
        // the callback at once, and it must find this event in the map to end it.
        _pendingLobbyDataRequests[lobbyId].events.push_back(event);
    }
    // Held weakly so that a running time limit does not keep the service alive. shared_from_this
    // requires the service to be owned by a shared_ptr.
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    timeoutToken(requestLimit, token).register_callback([weakSelf, lobbyId, event] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Only this request ends: others waiting for the same lobby keep waiting.
        std::lock_guard<std::recursive_mutex> lock(self->_lock);
        auto found = self->_pendingLobbyDataRequests.find(lobbyId);
        if (found == self->_pendingLobbyDataRequests.end()) {
            return;
        }
        auto& events = found->second.events;
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (*it == event) {
                (*it)->set_exception(pplx::task_canceled());
                events.erase(it);
                break;
            }
        }
        // With its last waiter gone the entry goes too, so a later update finds nothing and
        // onLobbyDataUpdateCallback returns before it reads the lobby.
        if (events.empty()) {
            self->_pendingLobbyDataRequests.erase(found);
        }
    });
    return pplx::create_task(*event, options);
}

void SteamImpl::onLobbyDataUpdateCallback(const void* payload)
{
    if (!payload) {
        return;
    }
    const auto& update = *static_cast<const sf_lobby_data_update_t*>(payload);
    log(5, "Steam", "Lobby data updated",
        "success=" + std::to_string(update.success ? 1 : 0) + " islobby=" +
            std::to_string(update.member == update.lobby ? 1 : 0) + " lobby=" + std::to_string(update.lobby) +
            " member=" + std::to_string(update.member));
    // One callback reports two kinds of change: member equal to lobby means the lobby's own data,
    // another id means the data of that member. Only the first kind answers a request, so a member
    // who changes its data does not end the wait.
    if (!isValidSteamId(update.lobby) || !isValidSteamId(update.member) || update.lobby != update.member) {
        return;
    }
    PendingLobbyData pending;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        auto found = _pendingLobbyDataRequests.find(update.lobby);
        if (found == _pendingLobbyDataRequests.end()) {
            return;
        }
        // Taking the entry out under the lock settles the race with the time limit, whose callback
        // then finds no entry and leaves these events alone. The lobby is read and the events are
        // completed after the lock is released, so waiters are not served while it is held.
        pending = std::move(found->second);
        _pendingLobbyDataRequests.erase(found);
    }
    std::exception_ptr failure;
    Lobby lobby;
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!update.success) {
        failure = std::make_exception_ptr(std::runtime_error("Steam request lobby data failed (success == false)"));
    } else if (!mm) {
        failure = std::make_exception_ptr(noMatchmaking);
    } else {
        // The events are already out of the map, so an exception that escaped here would leave
        // them without an answer. It is kept and handed to the waiters instead.
        try {
            lobby = readLobby(*mm, update.lobby);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (auto& event : pending.events) {
        if (failure) {
            event->set_exception(failure);
        } else {
            event->set(lobby);
        }
    }
}

pplx::task<bool> SteamImpl::isLobbyMember(uint64_t lobbyId, pplx::cancellation_token token)
{
    // A continuation that takes the value is skipped when the request fails, so the caller gets
    // the error or the cancellation and not false. False means that the lobby was read and the
    // user is not in it, or that there is no user interface.
    return requestLobbyData(lobbyId, token).then([](Lobby lobby) {
        const sf_user_t* user = sf_user();
        return user != nullptr && lobby.members.count(user->get_user_id()) > 0;
    }, pplx::task_options());
}

pplx::task<bool> SteamImpl::isLobbyOwner(uint64_t lobbyId, pplx::cancellation_token token)
{
    return requestLobbyData(lobbyId, token).then([](Lobby lobby) {
        const sf_user_t* user = sf_user();
        // Owner 0 is ruled out first, so a lobby without a known owner cannot match a user id of
        // 0.
        return user != nullptr && lobby.owner != 0 && lobby.owner == user->get_user_id();
    }, pplx::task_options());
}

pplx::task<void> SteamImpl::setLobbyData(uint64_t lobbyId, std::string key, std::string value,
                                         pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (std::optional<pplx::task<void>> refused = refusedLobbyWrite(mm, key, value, token, options)) {
        return *refused;
    }
    if (!mm->set_lobby_data(lobbyId, key.c_str(), value.c_str())) {
        return failedVoid(std::make_exception_ptr(std::runtime_error("steamMatchmaking::SetLobbyData call returned failed.")), options);
    }
    return doneVoid(options);
}

pplx::task<void> SteamImpl::setLobbyMemberData(uint64_t lobbyId, std::string key, std::string value,
                                               pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (std::optional<pplx::task<void>> refused = refusedLobbyWrite(mm, key, value, token, options)) {
        return *refused;
    }
    // Unlike in setLobbyData, nothing here tells whether the storefront took the value: a finished
    // task means only that the call was made.
    mm->set_lobby_member_data(lobbyId, key.c_str(), value.c_str());
    return doneVoid(options);
}

// ---- Search --------------------------------------------------------------------------------

pplx::task<std::vector<Lobby>> SteamImpl::requestLobbyList(LobbyListFilters filters, pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failed<std::vector<Lobby>>(noMatchmaking, options);
    }
    log(5, "Steam", "requestLobbyList", "");
    // Filters collect in the storefront and apply to the next list request, so all of them must be
    // added before request_lobby_list below. A distance of 1 and limits of 0 add no filter.
    if (filters.distance != 1) mm->add_filter_distance(filters.distance);
    if (filters.slotsAvailable > 0) mm->add_filter_slots_available(filters.slotsAvailable);
    if (filters.maxResults > 0) mm->add_filter_result_count(filters.maxResults);
    for (const auto& near : filters.nearValueFilters) mm->add_filter_near_value(near.key.c_str(), near.value);
    for (const auto& [key, f] : filters.numericalFilters) mm->add_filter_numerical(key.c_str(), f.value, f.comparison);
    for (const auto& [key, f] : filters.stringFilters) mm->add_filter_string(key.c_str(), f.value.c_str(), f.comparison);

    std::lock_guard<std::recursive_mutex> lock(_lock);
    // One search waits at a time, and a new one cancels the one before. The slot keeps its event
    // after an answer, so this also runs for a finished search; the event then keeps its first
    // outcome and the cancellation changes nothing.
    if (_pendingLobbyList) {
        _listCallResult.release();
        _pendingLobbyList->set_exception(pplx::task_canceled());
    }
    auto event = std::make_shared<pplx::task_completion_event<std::vector<Lobby>>>();
    _pendingLobbyList = event;
    // The limit completes the event itself and leaves the slot alone. An answer that comes later
    // finds an event that already has its outcome and cannot change it.
    timeoutToken(requestLimit, token).register_callback([event] { event->set_exception(pplx::task_canceled()); });
    // The lock is held from the request until the handler is set. onLobbyMatchList takes the same
    // lock, so on another thread it waits until this is complete.
    const sf_call_t call = mm->request_lobby_list();
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    _listCallResult.set(call, [weakSelf](const void* payload, bool ioFailure) {
        if (auto self = weakSelf.lock()) {
            self->onLobbyMatchList(payload, ioFailure);
        }
    });
    return pplx::create_task(*event, options);
}

void SteamImpl::onLobbyMatchList(const void* payload, bool ioFailure)
{
    // A null payload counts as no matches, so without an io failure the search then ends with an
    // empty list.
    const uint32_t count = payload ? static_cast<const sf_lobby_match_list_t*>(payload)->count : 0;
    log(5, "Steam", "Lobby list requested",
        "failure=" + std::to_string(ioFailure ? 1 : 0) + " m_nLobbiesMatching=" + std::to_string(count));
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (!_pendingLobbyList) {
        return;
    }
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (ioFailure) {
        _pendingLobbyList->set_exception(std::runtime_error("Steam request lobby list failed"));
        return;
    }
    if (!mm) {
        _pendingLobbyList->set_exception(noMatchmaking);
        return;
    }
    std::vector<Lobby> lobbies;
    for (uint32_t i = 0; i < count; ++i) {
        // The first lobby that cannot be read fails the whole search. The loop runs on, but the
        // set after it comes too late to replace the stored exception.
        try {
            lobbies.push_back(readLobby(*mm, mm->get_lobby_by_index(static_cast<int32_t>(i))));
        } catch (...) {
            _pendingLobbyList->set_exception(std::current_exception());
        }
    }
    _pendingLobbyList->set(lobbies);
}

// ---- Friends -------------------------------------------------------------------------------

pplx::task<std::vector<SteamFriend>> SteamImpl::getFriends(int32_t friendFlags, uint32_t maxCount,
                                                          pplx::cancellation_token token)
{
    const std::shared_ptr<ILogger> logger = _logger;
    // Captures copies and the logger but not the service, so the enumeration does not depend on
    // the service's lifetime.
    auto enumeration = pplx::create_task([friendFlags, maxCount, logger] {
        std::vector<SteamFriend> friends;
        const sf_friends_t* steamFriends = sf_friends();
        if (!steamFriends) {
            if (logger) {
                logger->log(LogLevel::Warn, "Steam.GetFriends", "SteamFriends() returned nullptr", "");
            }
            return friends;
        }
        const int32_t count = steamFriends->get_friend_count(friendFlags);
        // maxCount limits the indexes looked at, not the friends returned: with maxCount 10 and
        // three of the first ten in another relationship, the result has seven. A negative count
        // from the storefront gives an empty list.
        for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < maxCount; ++i) {
            uint64_t id = steamFriends->get_friend_by_index(i, friendFlags);
            if (steamFriends->get_friend_relationship(id) == SF_RELATIONSHIP_FRIEND) {
                friends.push_back({std::to_string(id), "friend", 0});
            }
        }
        return friends;
    });
    pplx::task_options options = taskOptions();
    options.set_cancellation_token(token);
    // This step changes no data. It brings the result to the scheduler of taskOptions and attaches
    // the token, so a cancellation ends this task while the enumeration itself runs to its end.
    return enumeration.then([](std::vector<SteamFriend> friends) { return friends; }, options);
}

// ---- Membership ----------------------------------------------------------------------------

pplx::task<uint64_t> SteamImpl::createLobby(int32_t lobbyType, int32_t maxMembers, bool joinable,
                                            std::unordered_map<std::string, std::string> lobbyData,
                                            pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    // One unsigned comparison checks both bounds: 250 becomes 249 and passes, 251 becomes 250 and
    // is refused, and 0 becomes -1, which as unsigned is 4294967295 and is refused too.
    if (static_cast<uint32_t>(maxMembers - 1) > 249u) {
        return failed<uint64_t>(std::runtime_error("maxMembers must be between 1 and 250"), options);
    }
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failed<uint64_t>(noMatchmaking, options);
    }
    log(5, "Steam", "Create lobby", "");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // As in the search, a new creation cancels the one before it; for one that has already ended
    // this has no effect.
    if (_pendingLobbyCreation) {
        _createCallResult.release();
        _pendingLobbyCreation->set_exception(pplx::task_canceled());
    }
    auto event = std::make_shared<pplx::task_completion_event<uint64_t>>();
    _pendingLobbyCreation = event;
    timeoutToken(requestLimit, token).register_callback([event] { event->set_exception(pplx::task_canceled()); });
    const sf_call_t call = mm->create_lobby(lobbyType, maxMembers);
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    _createCallResult.set(call, [weakSelf](const void* payload, bool ioFailure) {
        if (auto self = weakSelf.lock()) {
            self->onLobbyCreated(payload, ioFailure);
        }
    });
    return pplx::create_task(*event, options)
        .then([weakSelf, joinable, lobbyData, token](uint64_t lobbyId) {
            // The lobby exists by now, so its id is returned even when the service is gone; the
            // settings below are then not sent.
            auto self = weakSelf.lock();
            if (!self) {
                return lobbyId;
            }
            if (!joinable) {
                const std::shared_ptr<ILogger> logger = self->_logger;
                // Taking the task and not its value makes this run after a failure as well, and
                // get() observes the exception; pplx ends the process over one that nobody
                // observed. The same holds for the data writes below.
                self->setLobbyJoinable(lobbyId, false, token).then([logger](pplx::task<void> done) {
                    try {
                        done.get();
                    } catch (const std::exception& e) {
                        if (logger) logger->log(LogLevel::Warn, "Steam", "setLobbyJoinable failed", e);
                    }
                });
            }
            // The writes are started but not waited for. A value that is refused, for example for
            // its size, costs a warning and that one entry, not the created lobby.
            for (const auto& [key, value] : lobbyData) {
                const std::shared_ptr<ILogger> logger = self->_logger;
                self->setLobbyData(lobbyId, key, value, token).then([logger](pplx::task<void> done) {
                    try {
                        done.get();
                    } catch (const std::exception& e) {
                        if (logger) logger->log(LogLevel::Warn, "Steam", "setLobbyData failed, metadata ignored", e);
                    }
                });
            }
            return lobbyId;
        }, options);
}

void SteamImpl::onLobbyCreated(const void* payload, bool ioFailure)
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // Starts as a failure with lobby 0, so a null payload takes the error path below even without
    // an io failure.
    sf_lobby_created_t created{SF_RESULT_FAIL, 0};
    if (payload) {
        created = *static_cast<const sf_lobby_created_t*>(payload);
    }
    log(5, "Steam", "Lobby created", std::to_string(created.lobby));
    if (!_pendingLobbyCreation) {
        return;
    }
    if (ioFailure || created.result != SF_RESULT_OK) {
        _pendingLobbyCreation->set_exception(
            std::runtime_error("Create lobby failed (" + lobbyCreatedResultText(created.result) + ")"));
        return;
    }
    _pendingLobbyCreation->set(created.lobby);
}

pplx::task<void> SteamImpl::joinLobby(uint64_t lobbyId, pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failedVoid(std::make_exception_ptr(noMatchmaking), options);
    }
    log(5, "Steam", "Join lobby", std::to_string(lobbyId));
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // Joins are kept per lobby: a second join of the same lobby cancels the first, while joins of
    // different lobbies wait side by side. The call result is released before the erase, which
    // destroys it.
    auto found = _pendingLobbyJoins.find(lobbyId);
    if (found != _pendingLobbyJoins.end()) {
        found->second.callResult->release();
        found->second.event.set_exception(pplx::task_canceled());
        _pendingLobbyJoins.erase(found);
    }
    PendingJoin& entry = _pendingLobbyJoins[lobbyId];
    entry.callResult = std::make_unique<SteamCallResult>();
    // Copies of a completion event share one state, so the copy in the time limit callback and the
    // one in the map complete the same task.
    pplx::task_completion_event<void> event = entry.event;
    timeoutToken(requestLimit, token).register_callback([event] { event.set_exception(pplx::task_canceled()); });
    const sf_call_t call = mm->join_lobby(lobbyId);
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    entry.callResult->set(call, [weakSelf](const void* payload, bool ioFailure) {
        if (auto self = weakSelf.lock()) {
            self->onLobbyEnterCallback(payload, ioFailure);
        }
    });
    return pplx::create_task(event, options);
}

void SteamImpl::onLobbyEnterCallback(const void* payload, bool ioFailure)
{
    // Without a payload there is no lobby id to find the join by, so it stays pending until its
    // time limit ends it.
    if (!payload) {
        return;
    }
    const auto& enter = *static_cast<const sf_lobby_enter_t*>(payload);
    log(5, "Steam", "Lobby entered", std::to_string(enter.lobby));
    std::lock_guard<std::recursive_mutex> lock(_lock);
    auto found = _pendingLobbyJoins.find(enter.lobby);
    if (found == _pendingLobbyJoins.end()) {
        return;
    }
    // The entry stays in the map after either outcome. It owns the call result whose handler is
    // running here, so an erase at this point would destroy that handler during its own call.
    if (ioFailure || enter.response != SF_ENTER_SUCCESS) {
        found->second.event.set_exception(
            std::runtime_error("Enter lobby failed (" + lobbyEnterResponseText(enter.response) + ")"));
        return;
    }
    found->second.event.set();
}

pplx::task<void> SteamImpl::leaveLobby(uint64_t lobbyId, pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failedVoid(std::make_exception_ptr(noMatchmaking), options);
    }
    // The token counts only up to this point; once the call below is made, a cancellation no
    // longer changes the result.
    if (token.is_canceled()) {
        return cancelledVoid(options);
    }
    log(5, "Steam", "Leave lobby", std::to_string(lobbyId));
    mm->leave_lobby(lobbyId);
    log(5, "Steam", "Lobby left", std::to_string(lobbyId));
    return doneVoid(options);
}

pplx::task<void> SteamImpl::setLobbyJoinable(uint64_t lobbyId, bool joinable, pplx::cancellation_token token)
{
    const pplx::task_options options = taskOptions();
    const sf_matchmaking_t* mm = sf_matchmaking();
    if (!mm) {
        return failedVoid(std::make_exception_ptr(noMatchmaking), options);
    }
    if (token.is_canceled()) {
        return cancelledVoid(options);
    }
    if (!mm->set_lobby_joinable(lobbyId, joinable)) {
        return failedVoid(std::make_exception_ptr(std::runtime_error("Steam::SetLobbyJoinable Api call failed")), options);
    }
    return doneVoid(options);
}

// ---- Join requests -------------------------------------------------------------------------

void SteamImpl::onGameLobbyJoinRequestedCallback(const void* payload)
{
    if (!payload) {
        return;
    }
    const uint64_t lobby = static_cast<const sf_game_lobby_join_requested_t*>(payload)->lobby;
    if (!isValidSteamId(lobby)) {
        log(2, "Steam", "onGameLobbyJoinRequestedCallback skipped", "SteamIDLobby invalid");
        return;
    }
    log(5, "Steam", "Game lobby join requested", std::to_string(lobby));
    _joinLobbyRequested(lobby);
}

Subscription SteamImpl::subscribeJoinLobbyRequested(std::function<void(uint64_t)> handler)
{
    // Subscribing comes first so that the new handler also receives the lobby the configuration
    // holds. That call reaches all current subscribers and happens before the caller has its
    // Subscription.
    Subscription subscription = _joinLobbyRequested.subscribe(std::move(handler));
    if (auto configuration = _configuration.lock()) {
        const std::string text = configuration->takeConnectLobby();
        if (!text.empty()) {
            // Text that does not start with a number makes stoull throw out of this method; "0" is
            // read but raises no request.
            const uint64_t lobby = std::stoull(text, nullptr, 10);
            if (lobby != 0) {
                _joinLobbyRequested(lobby);
            }
        }
    }
    return subscription;
}

}  // namespace Galewind::Steam
