/*
 * Runs the storefront's callback pump, answers the backend's friend and lobby operations, and
 * forwards id and party token queries to the plugin's scene service. After construction,
 * bindCallbacks comes first, then initialize, which starts the storefront, begins pumping and
 * registers the operations. Operations and continuations hold weak pointers and lock them again at
 * each step, so work under way does not keep this object alive. The recursive _lock guards the
 * current lobby and the pending requests.
 */
#include "plugins/steam/SteamImpl.h"

#include <stdexcept>

#include <msgpack.hpp>

#include "client/Configuration.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "plugins/steam/SteamService.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "storefront/storefront.h"

namespace Galewind::Steam {

// Splits the id into account (low 32 bits), instance (next 20), type (next 4) and universe (top
// 8). For example, 0x0110000100000001 has account 1, instance 1, type 1 and universe 1, and
// passes; with account 0 it fails. An id of 0 fails on its type. Types other than 1, 3 and 7 pass
// with any account and instance.
bool isValidSteamId(uint64_t id)
{
    const uint32_t account = static_cast<uint32_t>(id);
    const uint32_t instance = static_cast<uint32_t>(id >> 32) & 0xfffff;
    const uint32_t type = static_cast<uint32_t>(id >> 52) & 0xf;
    const uint32_t universe = static_cast<uint32_t>(id >> 56);
    if (type < 1 || type > 10 || universe < 1 || universe > 4) {
        return false;
    }
    if (type == 1 && (account == 0 || instance != 1)) {
        return false;
    }
    if (type == 7 && (account == 0 || instance != 0)) {
        return false;
    }
    return !(type == 3 && account == 0);
}

// The callbacks are registered here, but deliveries do nothing until bindCallbacks gives them
// handlers, which needs a shared owner. Without a configuration there is no dispatcher, and the
// pump then runs a single round.
SteamImpl::SteamImpl(std::shared_ptr<Users::UsersApi> users, std::shared_ptr<SteamConfiguration> steamConfiguration,
                     std::shared_ptr<Configuration> configuration, std::shared_ptr<IScheduler> scheduler,
                     std::shared_ptr<ILogger> logger, std::shared_ptr<Party::PartyApi> party)
    : ClientAPI<SteamImpl, SteamService>(users, "galewind.steam", ""),
      _lobbyDataUpdate(SF_CB_LOBBY_DATA_UPDATE),
      _lobbyInvite(SF_CB_LOBBY_INVITE),
      _gameLobbyJoinRequested(SF_CB_GAME_LOBBY_JOIN_REQUESTED),
      _lobbyEnter(SF_CB_LOBBY_ENTER),
      _lobbyChatUpdate(SF_CB_LOBBY_CHAT_UPDATE),
      _logger(std::move(logger)),
      _configuration(steamConfiguration),
      _scheduler(scheduler),
      _dispatcher(configuration ? configuration->actionDispatcher : nullptr),
      _users(users),
      _party(party)
{
}

SteamImpl::~SteamImpl()
{
    // Any pump step that still gets to run stops at its first check.
    _pumpCancellation.cancel();
    // Requests still pending end here rather than at their time limits.
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // One lobby can have several waiting callers, each with its own event.
    for (auto& entry : _pendingLobbyDataRequests) {
        for (auto& event : entry.second.events) {
            event->set_exception(pplx::task_canceled());
        }
    }
    for (auto& entry : _pendingLobbyJoins) {
        entry.second.event.set_exception(pplx::task_canceled());
    }
    if (_pendingLobbyCreation) {
        _pendingLobbyCreation->set_exception(pplx::task_canceled());
    }
    if (_pendingLobbyList) {
        _pendingLobbyList->set_exception(pplx::task_canceled());
    }
}

void SteamImpl::bindCallbacks()
{
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    _lobbyDataUpdate.bind([weakSelf](const void* payload) {
        if (auto self = weakSelf.lock()) {
            self->onLobbyDataUpdateCallback(payload);
        }
    });
    _lobbyInvite.bind([](const void*) {});      // ignored
    _lobbyChatUpdate.bind([](const void*) {});  // ignored
    _gameLobbyJoinRequested.bind([weakSelf](const void* payload) {
        if (auto self = weakSelf.lock()) {
            self->onGameLobbyJoinRequestedCallback(payload);
        }
    });
    _lobbyEnter.bind([weakSelf](const void* payload) {
        if (auto self = weakSelf.lock()) {
            // A plain callback carries no I/O failure flag, so false is passed to the handler's
            // second parameter.
            self->onLobbyEnterCallback(payload, false);
        }
    });
}

void SteamImpl::log(int level, const std::string& category, const std::string& message, const std::string& data) const
{
    if (_logger) {
        _logger->log(static_cast<LogLevel>(level), category, message, data);
    }
}

// Tasks given these options run on the configured dispatcher while it exists, otherwise on the
// default pplx scheduler.
pplx::task_options SteamImpl::taskOptions() const
{
    if (auto dispatcher = _dispatcher.lock()) {
        return pplx::task_options(pplx::scheduler_ptr(dispatcher));
    }
    return pplx::task_options();
}

// The two settings are independent: with steamApiInitialize off, sf_init is not called but the
// pump can still run. If sf_init fails, neither the pump nor the operations start. If the settings
// object is gone, both storefront steps are skipped and the operations are still registered.
void SteamImpl::initialize()
{
    if (auto configuration = _configuration.lock()) {
        if (configuration->steamApiInitialize && !sf_init()) {
            log(1, "Steam", "SteamAPI_Init failed", "");
            return;
        }
        if (configuration->steamApiRunCallbacks) {
            runSteamCallbacks();
        }
    }
    auto users = _users.lock();
    if (!users) {
        log(1, "Steam", "UsersApi deleted", "");
        return;
    }
    registerOperations(users);
}

// One round of the pump: it delivers the waiting storefront answers on this thread, then posts the
// next round to the dispatcher. The chain ends when the token is cancelled, this object is
// destroyed, or the dispatcher is gone or refuses the post.
void SteamImpl::runSteamCallbacks()
{
    if (_pumpCancellation.get_token().is_canceled()) {
        return;
    }
    sf_run_callbacks();
    if (auto dispatcher = _dispatcher.lock()) {
        // The queued round must not keep the object alive, or the pump would prevent its own end.
        const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
        try {
            dispatcher->post([weakSelf] {
                if (auto self = weakSelf.lock()) {
                    self->runSteamCallbacks();
                }
            });
        } catch (const std::logic_error&) {
            // The dispatcher stopped: so does the pump.
        }
    }
}

uint64_t SteamImpl::currentLobbyId() const
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    return _currentLobbyId;
}

// Reading and clearing under one lock means two callers cannot both receive the same lobby.
uint64_t SteamImpl::takeCurrentLobbyId()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    uint64_t id = _currentLobbyId;
    _currentLobbyId = 0;
    return id;
}

// ---- Server operations ---------------------------------------------------------------------

void SteamImpl::registerOperations(const std::shared_ptr<Users::UsersApi>& users)
{
    // The handlers stay with UsersApi, so they hold weak pointers and keep neither object alive.
    const std::weak_ptr<SteamImpl> weakSelf = shared_from_this();
    const std::weak_ptr<Users::UsersApi> weakUsers = users;
    users->setOperationHandler("Steam.GetFriends",
                               [weakSelf](Users::OperationCtx& ctx) { return getFriendsOperation(weakSelf, ctx); });
    users->setOperationHandler("Steam.CreateLobby", [weakSelf, weakUsers](Users::OperationCtx& ctx) {
        return createLobbyOperation(weakSelf, weakUsers, ctx);
    });
    users->setOperationHandler("Steam.JoinLobby", [weakSelf, weakUsers](Users::OperationCtx& ctx) {
        return joinLobbyOperation(weakSelf, weakUsers, ctx);
    });
}

namespace {

// The operations the backend sends may only come from the backend itself (the empty origin): users
// may send one another operations, and none may make another player create or join lobbies or
// hand over its friends.
void requireBackendOrigin(const std::shared_ptr<ILogger>& logger, const Users::OperationCtx& ctx)
{
    if (ctx.originId.empty()) {
        return;
    }
    if (logger) {
        logger->log(LogLevel::Warn, "Steam", "Operation refused from a user: " + ctx.operation,
                    "origin=" + ctx.originId);
    }
    throw std::runtime_error(ctx.operation + " is refused: it may only come from the server");
}

// Turns an expired pointer into an exception, which fails the task when thrown inside a
// continuation. The returned pointer keeps the object alive while the caller uses it.
std::shared_ptr<SteamImpl> lockSteam(const std::weak_ptr<SteamImpl>& weakSelf)
{
    auto self = weakSelf.lock();
    if (!self) {
        throw ObjectDeletedException("SteamApi");
    }
    return self;
}

std::string userIdOf(const std::weak_ptr<Users::UsersApi>& weakUsers)
{
    auto users = weakUsers.lock();
    if (!users) {
        throw ObjectDeletedException("UsersApi");
    }
    return users->userId();
}

}  // namespace

pplx::task<void> SteamImpl::getFriendsOperation(std::weak_ptr<SteamImpl> weakSelf, Users::OperationCtx& ctx)
{
    auto self = lockSteam(weakSelf);
    // Checked before the arguments are read, so a refused request is not parsed.
    requireBackendOrigin(self->_logger, ctx);
    const uint32_t maxCount = readFriendCount(ctx.request->inputStream());
    // The request is shared with the continuation because ctx is only a reference and may be gone
    // by the time the friends arrive.
    auto request = ctx.request;
    return self->getFriends(SF_FRIEND_FLAG_IMMEDIATE, maxCount, request->cancellationToken())
        .then([request](std::vector<SteamFriend> friends) {
            request->sendValue([friends](obytestream& stream) { writeFriendList(stream, friends); }, 2);
        });
}

// Creates the lobby, records it as the current one, attaches the user id to this member, and only
// then sends the lobby id. The backend therefore receives the id after the member data step has
// succeeded; a failure at any step skips the sending.
pplx::task<void> SteamImpl::createLobbyOperation(std::weak_ptr<SteamImpl> weakSelf,
                                                 std::weak_ptr<Users::UsersApi> weakUsers, Users::OperationCtx& ctx)
{
    auto self = lockSteam(weakSelf);
    requireBackendOrigin(self->_logger, ctx);
    const CreateLobbyArguments arguments = readCreateLobbyArguments(ctx.request->inputStream());
    auto request = ctx.request;
    pplx::cancellation_token token = request->cancellationToken();
    return self->createLobby(arguments.lobbyType, arguments.maxMembers, arguments.joinable, arguments.data, token)
        .then([weakSelf, weakUsers, token](uint64_t lobbyId) {
            // Locked again because the object may have been destroyed while the storefront was
            // creating the lobby.
            auto alive = lockSteam(weakSelf);
            {
                std::lock_guard<std::recursive_mutex> lock(alive->_lock);
                alive->_currentLobbyId = lobbyId;
            }
            return alive->setLobbyMemberData(lobbyId, "galewind.userId", userIdOf(weakUsers), token)
                .then([lobbyId] { return lobbyId; });
        })
        .then([request](uint64_t lobbyId) {
            request->sendValue([lobbyId](obytestream& stream) { Serializer::serialize(stream, lobbyId); }, 2);
        });
}

// Joins the given lobby unless the player is already a member, and attaches the user id in both
// cases. No value is sent back.
pplx::task<void> SteamImpl::joinLobbyOperation(std::weak_ptr<SteamImpl> weakSelf,
                                               std::weak_ptr<Users::UsersApi> weakUsers, Users::OperationCtx& ctx)
{
    auto self = lockSteam(weakSelf);
    requireBackendOrigin(self->_logger, ctx);
    const uint64_t lobbyId = readJoinLobbyArgument(ctx.request->inputStream());
    pplx::cancellation_token token = ctx.request->cancellationToken();
    // A placeholder, replaced in the block below; declared out here so that the continuations are
    // chained after the lock is released.
    pplx::task<bool> member = pplx::task_from_result(false);
    {
        // Recording the lobby and starting the membership check under one lock keeps another
        // holder of stateLock() from changing the lobby between them.
        std::lock_guard<std::recursive_mutex> lock(self->_lock);
        self->_currentLobbyId = lobbyId;
        member = self->isLobbyMember(lobbyId, token);
    }
    return member
        .then([weakSelf, lobbyId, token](bool isMember) {
            if (isMember) {
                // Already a member: a completed task skips the join and goes straight to the user
                // id.
                return pplx::task_from_result();
            }
            return lockSteam(weakSelf)->joinLobby(lobbyId, token);
        })
        .then([weakSelf, weakUsers, lobbyId, token] {
            return lockSteam(weakSelf)->setLobbyMemberData(lobbyId, "galewind.userId", userIdOf(weakUsers), token);
        });
}

// ---- Ids and the storefront scene ------------------------------------------------------------

uint64_t SteamImpl::getSteamId()
{
    const sf_user_t* user = sf_user();
    // Returns 0 when the storefront has no user interface; isValidSteamId rejects that value.
    return user ? user->get_user_id() : 0;
}

uint32_t SteamImpl::getAppId()
{
    const sf_utils_t* utils = sf_utils();
    return utils ? utils->get_app_id() : 0;
}

pplx::task<std::shared_ptr<SteamService>> SteamImpl::steamService(pplx::cancellation_token token)
{
    // The two empty functions add nothing to the hooks that getService accepts; only the service
    // itself is wanted.
    return getService([](auto, auto, auto) {}, [](auto, auto) {}, token);
}

pplx::task<std::unordered_map<uint64_t, std::string>> SteamImpl::queryUserIds(std::vector<uint64_t> steamIds,
                                                                             pplx::cancellation_token token)
{
    // The ids are copied into the continuation, which runs once the service is available. If
    // obtaining it fails or is cancelled, the query is not sent and the caller's task ends the
    // same way.
    return steamService(token).then([steamIds, token](std::shared_ptr<SteamService> service) {
        return service->queryUserIds(steamIds, token);
    });
}

pplx::task<std::unordered_map<std::string, PartyDataDto>> SteamImpl::decodePartyDataBearerTokens(
    std::unordered_map<std::string, std::string> tokens, pplx::cancellation_token token)
{
    // Follows the same path as queryUserIds; one cancellation token covers both obtaining the
    // service and the decoding request.
    return steamService(token).then([tokens, token](std::shared_ptr<SteamService> service) {
        return service->decodePartyDataBearerTokens(tokens, token);
    });
}

}  // namespace Galewind::Steam
