/*
 * Ties parties to storefront lobbies: a lobby's data carries a bearer token under tokenKey, and
 * decoding that token gives the party's id. When a member becomes leader, updateSessionMembers has
 * a token made and writes it to the lobby, provided that the local user owns it. getPartySceneId
 * and getAdvertisedParties go the other way, from lobby data through the decoded token to a party.
 * A join request from the platform is passed on with the lobby id as its PartyId, the form that
 * getPartySceneId resolves. The services are held weakly and locked again inside continuations,
 * since they can end while a request is under way.
 */
#include "plugins/steam/SteamPartyProvider.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/party/PartyApi.h"
#include "plugins/steam/SteamImpl.h"
#include "plugins/steam/SteamService.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"
#include "runtime/TimerThread.h"
#include "scenes/Scene.h"
#include "storefront/storefront.h"

namespace Galewind::Steam::details {
namespace {

// Given to each step afresh and not to a whole chain: after a leader change, the owner check, the
// making of the token and its write each get their own limit.
constexpr std::chrono::milliseconds tenSeconds{10000};

// The returned task has already failed, so callers meet the error in get() or in a continuation
// and not as an exception from the call.
template <class T, class E>
pplx::task<T> failedWith(const E& error, const pplx::task_options& options)
{
    pplx::task_completion_event<T> event;
    event.set_exception(std::make_exception_ptr(error));
    return pplx::create_task(event, options);
}

pplx::task<void> done(const pplx::task_options& options)
{
    pplx::task_completion_event<void> event;
    event.set();
    return pplx::create_task(event, options);
}

// A plain application id that is not 0: no mod, no shortcut (the game id's upper bits are clear).
bool isPlainGameId(uint64_t gameId) { return gameId != 0 && (gameId >> 24) == 0; }

// Rethrows to learn the exception's type, so the pointer must not be null. task_canceled has to be
// caught before the general case to get its own text.
std::string failureTextOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (...) {
        return failureText(std::current_exception());
    }
}

}  // namespace

// Keeps the logger alive, but holds the users, steam, party and dispatcher services weakly. Each
// use has to lock the pointer and deal with a service that is gone.
SteamPartyProvider::SteamPartyProvider(std::shared_ptr<Party::Platform::InvitationMessenger> messenger,
                                       std::shared_ptr<Users::UsersApi> users, std::shared_ptr<SteamImpl> steam,
                                       std::shared_ptr<ILogger> logger, std::shared_ptr<Party::PartyApi> party,
                                       std::shared_ptr<IActionDispatcher> dispatcher)
    : IPlatformSupportProvider(std::move(messenger)),
      _logger(std::move(logger)),
      _users(users),
      _steam(steam),
      _party(party),
      _dispatcher(dispatcher)
{
}

SteamPartyProvider::~SteamPartyProvider() = default;

// Sends tasks to the dispatcher while it exists. After that the default options apply, so errors
// can still be delivered during shutdown.
pplx::task_options SteamPartyProvider::taskOptions() const
{
    if (auto dispatcher = _dispatcher.lock()) {
        return pplx::task_options(pplx::scheduler_ptr(dispatcher));
    }
    return pplx::task_options();
}

void SteamPartyProvider::log(int level, const std::string& category, const std::string& message,
                             const std::string& data) const
{
    if (_logger) {
        _logger->log(static_cast<LogLevel>(level), category, message, data);
    }
}

// Wraps the token in a map of one entry keyed by the lobby id, because the decoding call works on
// batches. An answer with no entry or with several, or one without a party id, becomes an error,
// so a caller that gets a text has a party id that is not empty.
pplx::task<std::string> decodeSinglePartyToken(const std::shared_ptr<SteamImpl>& steam, uint64_t lobbyId,
                                               const std::string& token, pplx::cancellation_token cancellation)
{
    return steam->decodePartyDataBearerTokens({{std::to_string(lobbyId), token}}, cancellation)
        .then([](std::unordered_map<std::string, PartyDataDto> answer) {
            if (answer.size() != 1) {
                throw std::runtime_error("decodePartyDataBearerTokens returned invalid result size");
            }
            const PartyDataDto& party = answer.begin()->second;
            if (party.partyId.empty()) {
                throw std::runtime_error("Invalid partyId");
            }
            return party.partyId;
        });
}

pplx::task<std::string> SteamPartyProvider::getPartySceneId(const Party::PartyId& partyId,
                                                            pplx::cancellation_token token)
{
    // Only ids made from a lobby can be resolved here; their text is the lobby id in decimal, as
    // subscribeOnJoinPartyRequestedByPlatform writes it.
    if (partyId.type != lobbyPartyIdType) {
        return failedWith<std::string>(std::runtime_error("Unknown PartyId type"), taskOptions());
    }
    std::lock_guard<std::recursive_mutex> lock(_lock);
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        return failedWith<std::string>(ObjectDeletedException("SteamApi"), taskOptions());
    }
    // A text that is not a decimal number throws out of the call, as the standard conversion does.
    const uint64_t lobbyId = std::stoull(partyId.id, nullptr, 10);
    // The request can outlast the service, so the continuation holds it weakly and checks again
    // before it decodes.
    std::weak_ptr<SteamImpl> weakSteam = steam;
    return steam->requestLobbyData(lobbyId, token).then([weakSteam, token](Lobby lobby) {
        std::shared_ptr<SteamImpl> alive = weakSteam.lock();
        if (!alive) {
            throw ObjectDeletedException("SteamApi");
        }
        // A lobby without a token gives an empty text and not an error, so callers must test for
        // empty before they use the scene id.
        const auto found = lobby.data.find(tokenKey);
        if (found == lobby.data.end()) {
            return pplx::task_from_result(std::string());
        }
        return decodeSinglePartyToken(alive, lobby.id, found->second, token);
    });
}

pplx::task<void> SteamPartyProvider::leaveSessionForParty(const std::string&)
{
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        return failedWith<void>(ObjectDeletedException("SteamApi"), taskOptions());
    }
    // Lobby id 0 stands for being in no lobby; there is nothing to leave then, and the task is
    // simply done.
    const uint64_t lobbyId = steam->takeCurrentLobbyId();
    if (lobbyId == 0) {
        return done(taskOptions());
    }
    return steam->leaveLobby(lobbyId, pplx::cancellation_token::none());
}

pplx::task<void> SteamPartyProvider::updateSessionSettings(const Party::PartySettings& settings)
{
    std::shared_ptr<Party::PartyApi> party = _party.lock();
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    const sf_matchmaking_t* matchmaking = sf_matchmaking();
    // isLeader throws "party.notInParty" out of the call when there is no party.
    if (party && party->isLeader() && steam && matchmaking) {
        const auto found = settings.serverData.find(lobbySettingsKey);
        if (found != settings.serverData.end()) {
            const uint64_t lobbyId = std::stoull(found->second, nullptr, 10);
            if (lobbyId != 0) {
                // Completes both log texts: with isJoinable false they read "Setting lobby not
                // joinable" and "Lobby not joinable set".
                const std::string negation = settings.isJoinable ? "" : "not ";
                const std::string lobbyText = std::to_string(lobbyId);
                log(5, "Steam", "Setting lobby " + negation + "joinable", lobbyText);
                std::shared_ptr<ILogger> logger = _logger;
                // The continuation takes no task, so it logs after success only. A failure passes
                // it by and reaches the caller.
                return steam->setLobbyJoinable(lobbyId, settings.isJoinable, pplx::cancellation_token::none())
                    .then([logger, negation, lobbyText] {
                        if (logger) {
                            logger->log(LogLevel::Trace, "Steam", "Lobby " + negation + "joinable set", lobbyText);
                        }
                    });
            }
        }
    }
    return done(taskOptions());
}

pplx::task<void> SteamPartyProvider::updateSessionMembers(const Party::MembersUpdate& update)
{
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        return failedWith<void>(ObjectDeletedException("SteamApi"), taskOptions());
    }
    // Held while the lobby id is read and the chains are set up. The continuations lock nothing
    // here themselves; they reach the service again through the weak pointer.
    std::lock_guard<std::recursive_mutex> steamLock(steam->stateLock());
    const uint64_t lobbyId = steam->currentLobbyId();
    if (lobbyId == 0) {
        return done(taskOptions());
    }
    if (!_users.lock()) {
        return failedWith<void>(ObjectDeletedException("UsersApi"), taskOptions());
    }
    // Made once before the loop, so all owner checks of this update share the same limit.
    const pplx::cancellation_token ownerToken = timeoutToken(tenSeconds);
    std::weak_ptr<SteamImpl> weakSteam = steam;
    std::shared_ptr<ILogger> logger = _logger;
    std::vector<pplx::task<void>> chains;
    for (const Party::PartyMemberUpdate& member : update.updatedMembers) {
        // Other changes to a member do not touch the token. An update without a new leader leaves
        // chains empty and ends as done.
        if (!member.has(Party::PartyMemberUpdateFlags::BecameLeader)) {
            continue;
        }
        std::shared_ptr<Party::PartyApi> party = update.party;
        // isLobbyOwner asks about the local user, not about the member in the update. The
        // storefront takes lobby data only from the lobby's owner, so on a client that does not
        // own the lobby the chain fails before a token is requested.
        chains.push_back(steam->isLobbyOwner(lobbyId, ownerToken).then([weakSteam, party, logger](bool owner) {
            if (!owner) {
                throw std::runtime_error("Not lobby owner");
            }
            std::shared_ptr<Scene> scene = party ? party->getPartyScene() : nullptr;
            if (!scene) {
                throw std::runtime_error("Party scene is null");
            }
            std::shared_ptr<SteamPartyService> service = scene->dependencyResolver().resolve<SteamPartyService>();
            // From the request on, a failure is logged and ends the chain normally: the lobby
            // keeps its old token.
            return service->createPartyDataBearerToken(timeoutToken(tenSeconds))
                .then([weakSteam](std::string token) {
                    std::shared_ptr<SteamImpl> alive = weakSteam.lock();
                    if (!alive) {
                        throw ObjectDeletedException("SteamApi");
                    }
                    return alive->setLobbyData(alive->currentLobbyId(), tokenKey, token, timeoutToken(tenSeconds));
                })
                .then([logger](pplx::task<void> written) {
                    try {
                        written.get();
                    } catch (...) {
                        if (logger) {
                            logger->log(LogLevel::Error, "Steam", failureTextOf(std::current_exception()), "");
                        }
                    }
                });
        }));
    }
    if (chains.empty()) {
        return done(taskOptions());
    }
    // Fails if one chain fails, which by the handling above means that the owner check or the
    // search for the party scene did.
    return pplx::when_all(chains.begin(), chains.end(), taskOptions());
}

pplx::task<std::vector<Party::AdvertisedParty>> SteamPartyProvider::getAdvertisedParties(pplx::cancellation_token token)
{
    using Parties = std::vector<Party::AdvertisedParty>;
    const sf_friends_t* friends = sf_friends();
    if (!friends) {
        return failedWith<Parties>(std::runtime_error("SteamFriends() returned nullptr"), taskOptions());
    }
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        return failedWith<Parties>(ObjectDeletedException("SteamApi"), taskOptions());
    }
    const int32_t count = friends->get_friend_count(SF_FRIEND_FLAG_IMMEDIATE);
    const uint64_t app = steam->getAppId();
    // Maps each lobby to the friend found in it. It is shared because the continuation that builds
    // the parties runs after this method has returned.
    auto friendOfLobby = std::make_shared<std::map<uint64_t, uint64_t>>();
    std::vector<pplx::task<Lobby>> requests;
    std::shared_ptr<ILogger> logger = _logger;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t friendId = friends->get_friend_by_index(i, SF_FRIEND_FLAG_IMMEDIATE);
        sf_friend_game_t game{};
        // Keeps friends who play this same application and are in a lobby. isPlainGameId accepts
        // 1000, since 1000 >> 24 is 0, and refuses 16777216, which gives 1. It also refuses 0, so
        // a friend without a game does not match when getAppId gives 0.
        if (!friends->get_friend_game_played(friendId, &game) || game.game_id != app || !isPlainGameId(game.game_id) ||
            !isValidSteamId(game.lobby)) {
            continue;
        }
        // A later friend in the same lobby replaces the earlier one; the lobby is asked once.
        const bool asked = friendOfLobby->count(game.lobby) != 0;
        (*friendOfLobby)[game.lobby] = friendId;
        if (asked) {
            continue;
        }
        pplx::task<Lobby> request = steam->requestLobbyData(game.lobby, token);
        // This continuation hangs beside the request, whose task still goes into the list below.
        // when_all passes on only one of several failures, so each is logged here.
        request.then([logger](pplx::task<Lobby> finished) {
            try {
                finished.get();
            } catch (const std::exception& failure) {
                if (logger) {
                    logger->log(LogLevel::Error, "Steam", "Request lobby data failed", failure);
                }
            }
        });
        requests.push_back(request);
    }
    // One failed request fails the combined task, and the steps below are then skipped.
    pplx::task<std::vector<Lobby>> lobbies = requests.empty()
                                                 ? pplx::task_from_result(std::vector<Lobby>(), taskOptions())
                                                 : pplx::when_all(requests.begin(), requests.end());
    std::weak_ptr<SteamImpl> weakSteam = steam;
    return lobbies.then([weakSteam, friendOfLobby, token](std::vector<Lobby> found) {
        // Shared, because the nested continuations below fill in the same list one after the
        // other: lobby data first, then party ids, then user ids.
        auto parties = std::make_shared<Parties>();
        std::unordered_map<std::string, std::string> tokens;
        for (const Lobby& lobby : found) {
            const auto partyToken = lobby.data.find(tokenKey);
            const auto friendId = friendOfLobby->find(lobby.id);
            // A lobby without a token belongs to no party that could be joined and is left out
            // entirely.
            if (partyToken == lobby.data.end() || friendId == friendOfLobby->end()) {
                continue;
            }
            // The lobby id as text is the key under which the decoded answer is looked up again,
            // so it must be written the same way as "steam.steamIDLobby" below.
            tokens[std::to_string(lobby.id)] = partyToken->second;
            Party::AdvertisedParty party;
            party.data["steam.steamIDFriend"] = std::to_string(friendId->second);
            party.data["steam.steamIDLobby"] = std::to_string(lobby.id);
            party.data["steam.lobbyOwner"] = std::to_string(lobby.owner);
            party.data["steam.lobbyMemberLimit"] = std::to_string(lobby.maxMembers);
            party.data["steam.numLobbyMembers"] = std::to_string(lobby.numMembers);
            for (const auto& [key, value] : lobby.data) {
                // The prefix keeps lobby keys apart from the fixed ones above: the key "mode"
                // becomes "steam.lobbyData.mode".
                party.data["steam.lobbyData." + key] = value;
            }
            parties->push_back(std::move(party));
        }
        std::shared_ptr<SteamImpl> alive = weakSteam.lock();
        if (!alive) {
            throw ObjectDeletedException("SteamApi");
        }
        pplx::task<std::unordered_map<std::string, PartyDataDto>> decoded =
            tokens.empty() ? pplx::task_from_result(std::unordered_map<std::string, PartyDataDto>())
                           : alive->decodePartyDataBearerTokens(tokens, token);
        return decoded.then([weakSteam, parties, token](std::unordered_map<std::string, PartyDataDto> answer) {
            std::vector<uint64_t> friendIds;
            for (Party::AdvertisedParty& party : *parties) {
                // A party that the answer leaves out stays in the list, but it gets no party id
                // here and its friend is not looked up.
                const auto entry = answer.find(party.data["steam.steamIDLobby"]);
                if (entry == answer.end()) {
                    continue;
                }
                party.partyId.type = Party::sceneIdPartyIdType;
                party.partyId.id = entry->second.partyId;
                party.advertisedText = entry->second.advertisedText;
                // The friend id was stored as text a step earlier and is turned back into a number
                // here, so the conversion always meets decimal digits.
                friendIds.push_back(std::stoull(party.data["steam.steamIDFriend"]));
            }
            std::shared_ptr<SteamImpl> alive = weakSteam.lock();
            if (!alive) {
                throw ObjectDeletedException("SteamApi");
            }
            // Asked even for no friend at all.
            return alive->queryUserIds(friendIds, token).then([parties](std::unordered_map<uint64_t, std::string> users) {
                for (Party::AdvertisedParty& party : *parties) {
                    const auto user = users.find(std::stoull(party.data["steam.steamIDFriend"]));
                    // A friend without a known user keeps the party in the result, only without
                    // "galewind.friendId"; readers must expect the key to be absent.
                    if (user != users.end()) {
                        party.data["galewind.friendId"] = user->second;
                    }
                }
                return *parties;
            });
        });
    });
}

Subscription SteamPartyProvider::subscribeOnJoinPartyRequestedByPlatform(
    std::function<void(const Party::Platform::PlatformInvitationRequestContext&)> callback)
{
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        log(2, "SteamPartyProvider", "subscribeOnJoinPartyRequestedByPlatform failed", "Steam API deleted");
        // The caller gets an empty Subscription and no error, so the log entry is the only sign
        // that no requests will arrive.
        return Subscription();
    }
    std::weak_ptr<SteamImpl> weakSteam = steam;
    std::shared_ptr<ILogger> logger = _logger;
    // The service stores this handler itself, so a strong pointer to it in here would be a cycle
    // that keeps the service alive.
    auto relay = [weakSteam, logger, callback](uint64_t lobbyId) {
        std::shared_ptr<SteamImpl> steam = weakSteam.lock();
        if (!steam) {
            return;
        }
        steam->requestLobbyData(lobbyId, timeoutToken(tenSeconds))
            .then([weakSteam, callback, lobbyId](Lobby lobby) {
                std::shared_ptr<SteamImpl> alive = weakSteam.lock();
                if (!alive) {
                    throw ObjectDeletedException("SteamApi");
                }
                // Only the presence of the token is checked. The request carries the lobby id, and
                // the token is read again and decoded when getPartySceneId resolves that id.
                if (lobby.data.find(tokenKey) == lobby.data.end()) {
                    throw std::runtime_error("partyDataToken not found in Steam lobby metadata");
                }
                Party::Platform::PlatformInvitationRequestContext request;
                request.partyId = {lobbyPartyIdType, std::to_string(lobbyId), platformName};
                request.platformUserId = std::make_shared<SteamPlatformUserId>(alive->getSteamId());
                callback(request);
            })
            .then([weakSteam, logger, callback](pplx::task<void> served) {
                // This also catches what the callback itself throws in the step above. The
                // callback can thus run twice for one invitation, first with the party id and then
                // with the error.
                try {
                    served.get();
                    return;
                } catch (...) {
                    if (logger) {
                        logger->log(LogLevel::Warn, "SteamPartyProvider", "Game invitation ignored",
                                    failureTextOf(std::current_exception()));
                    }
                }
                Party::Platform::PlatformInvitationRequestContext refused;
                refused.error = "party.invalidInvitation";
                // With the service gone the refusal is still delivered, but without a
                // platformUserId.
                if (std::shared_ptr<SteamImpl> alive = weakSteam.lock()) {
                    refused.platformUserId = std::make_shared<SteamPlatformUserId>(alive->getSteamId());
                }
                // This is the last step of the chain. Nothing follows that would observe an
                // exception, so one thrown by the callback is logged here.
                try {
                    callback(refused);
                } catch (const std::exception& failure) {
                    if (logger) {
                        logger->log(LogLevel::Warn, "SteamPartyProvider", "Game invitation ignored", failure.what());
                    }
                }
            });
    };
    // May run the relay before it returns, when the configuration already holds a lobby to connect
    // to.
    return steam->subscribeJoinLobbyRequested(relay);
}

bool SteamPartyProvider::showPlatformInvitationUI(std::shared_ptr<Party::PartyApi> party)
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    const sf_friends_t* friends = sf_friends();
    if (!friends) {
        log(1, "Steam", "SteamFriends() returned nullptr", "");
        return false;
    }
    if (!party || !party->isInParty()) {
        log(1, "Steam", "Not in a party", "");
        return false;
    }
    std::shared_ptr<SteamImpl> steam = _steam.lock();
    if (!steam) {
        log(1, "Steam", "SteamApi deleted", "");
        return false;
    }
    const uint64_t lobbyId = steam->currentLobbyId();
    if (lobbyId == 0) {
        log(1, "Steam", "Not in a lobby", "");
        return false;
    }
    // True means that the dialog was requested, not that somebody was invited. The tests above
    // make sure that there is a party and a lobby to invite to.
    friends->activate_invite_dialog(lobbyId);
    return true;
}

}  // namespace Galewind::Steam::details
