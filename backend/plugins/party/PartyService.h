// The client's service of one party scene: the mirror of the party state that the server pushes as
// numbered updates, applied only when each follows directly on the mirror's version; a full
// re-synchronisation whenever one does not; the events of every change; the scene's closing as the
// local player leaving or being kicked.
//
// One recursive state lock guards the mirror, the running re-synchronisation and what follows it.
// Procedures run on the scene's action dispatcher and hold the lock from the version check to the
// end of the change; the full-state answers and the retries run on the task library's threads and
// take it too. Every event of a change is raised under the lock, after the mirror changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "foundation/Observable.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/party/PartyRecords.h"

namespace Galewind {
class IActionDispatcher;
class ILogger;
class RpcRequestContext;
class RpcService;
class Scene;
namespace Users {
class UsersApi;
}
}  // namespace Galewind

namespace Galewind::Party::details {

struct SentInvitation;

class PartyService : public std::enable_shared_from_this<PartyService> {
public:
    static constexpr const char* clientProtocolVersion = "2022-06-09.1";
    static constexpr int32_t defaultServerRevision = 201910231;

    explicit PartyService(std::weak_ptr<Scene> scene);
    ~PartyService();
    PartyService(const PartyService&) = delete;
    PartyService& operator=(const PartyService&) = delete;

    // The procedures, the failure route and the connection watch; once, before the scene connects.
    void initialize();

    pplx::task<void> handlePartyStateResponse(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleSettingsUpdate(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleUserDataUpdate(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleMemberStatusUpdate(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleMemberConnected(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleMemberDisconnected(std::shared_ptr<RpcRequestContext> context);
    pplx::task<void> handleLeaderChanged(std::shared_ptr<RpcRequestContext> context);

    // Reads the update's version into `received`: true when it follows directly on the mirror's
    // (which is not advanced here: the handler does it once the payload was read). A refusal is
    // logged and starts or joins a re-synchronisation.
    bool checkVersionNumber(RpcRequestContext& context, int32_t& received);

    void applyPartyStateResponse(PartyState state);
    void applySettings(const PartySettingsDto& settings);
    void applyUserData(const MemberDataUpdate& update);
    void applyMemberStatuses(const std::vector<MemberStatusUpdate>& updates);
    void applyMemberConnected(const PartyUserDto& member);
    void applyMemberDisconnected(const MemberDisconnection& disconnection);
    void applyLeaderChanged(const std::string& leaderId);

    pplx::task<void> requestPartyState();
    pplx::task<void> syncPartyStateTaskWithRetries();
    pplx::task<void> currentSyncTask();
    void syncPartyState();
    pplx::task<void> resyncOnFailure(pplx::task<void> request);
    pplx::task<void> waitForPartyState(pplx::cancellation_token token);

    // The member requests: the mirror changes and raises first, then the request leaves; a failure
    // re-synchronises. Promotion and kick are the leader's ("unauthorized" otherwise).
    pplx::task<void> updatePartySettings(PartySettings settings);
    pplx::task<void> updatePlayerData(std::string data);
    pplx::task<void> promoteLeader(std::string userId);
    pplx::task<void> kickPlayer(std::string userId);
    std::string getLeaderId() const;
    bool localIsLeader() const;

    // Follows the party's GameFinder (bodies with the party's matchmaking).
    void syncGameFinderConnection();

    // A copy of the mirror, under the state lock.
    PartyState stateCopy() const;
    std::recursive_mutex& stateMutex() const { return _stateMutex; }
    const PartyState& state() const { return _state; }
    int32_t serverRevision() const { return _serverRevision; }
    std::shared_ptr<RpcService> rpc() const { return _rpc; }
    std::shared_ptr<Users::UsersApi> users() const { return _users; }

    Event<MemberDisconnectionReason> leftPartyEvent;
    Event<> connectedEvent;
    Event<MembersUpdate> membersUpdatedEvent;
    Event<PartySettings> settingsUpdatedEvent;
    Event<std::vector<std::string>> pendingSentInvitationsUpdated;
    Event<PartyGameFinderFailure> gameFinderFailedEvent;

    std::string localUserId;  // the signed-in user when the service was made

private:
    // Reads the payload of an accepted update; a read failure leaves the mirror as it was,
    // re-synchronises, and reaches the server's call.
    template <class T, class Read>
    T readPayload(RpcRequestContext& context, Read read);
    void raiseMembers(std::vector<PartyMemberUpdate> updates);
    void onConnectionState(int32_t state, const std::string& reason);
    // After a full-state answer: whether an update refused meanwhile is newer than it.
    bool takeAskAgain();

    PartyState _state;
    std::string _currentGameFinder;
    std::weak_ptr<Scene> _scene;
    std::shared_ptr<ILogger> _logger;
    std::shared_ptr<RpcService> _rpc;
    std::shared_ptr<GameFinder::GameFinderApi> _gameFinder;
    std::shared_ptr<IActionDispatcher> _dispatcher;
    std::shared_ptr<Users::UsersApi> _users;

    mutable std::recursive_mutex _stateMutex;
    pplx::task<void> _gameFinderConnectionTask = pplx::task_from_result();
    pplx::cancellation_token_source _gameFinderConnectionSource;
    pplx::task_completion_event<void> _firstStateSignal;
    pplx::task<void> _syncTask = pplx::task_from_result();
    int32_t _serverRevision = defaultServerRevision;

    // The highest version refused since the last full state was asked for, and whether a full
    // state that came meanwhile was older than it: the running re-synchronisation then asks once
    // more, so that the change refused meanwhile is not lost.
    std::optional<int32_t> _highestRefused;
    bool _askAgain = false;

    std::recursive_mutex _sentInvitationsMutex;
    std::map<std::string, std::shared_ptr<SentInvitation>> _sentInvitations;

    rx::subscription _connectionSubscription;
};

}  // namespace Galewind::Party::details
