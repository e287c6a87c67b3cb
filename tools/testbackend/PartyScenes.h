// The built-in party scenes: one scene per party ("party-<n>", created by the management scene of
// PartyManagement.h), whose procedures answer the party state and the invitation codes, and which
// pushes every change of its party to each connected member by calling the member's procedures
// ("party.memberConnected", "party.settingsUpdated", ...), each change with the next version.
//
// Members are the signed-in users (as `setUserOf` names them; "uC" for client C when not signed in) in join order, with their session ids. A
// member joins by confirming its connection to the scene: it is added (the others get
// "party.memberConnected") and gets the full state by "party.getPartyStateResponse"; the leader,
// recorded at the creation, only gets the full state. A member whose scene or link closes is
// removed ([user, 0]; a leader's successor, the first member left, by "party.leaderChanged"); an
// empty party goes.
//
// The commands change a party, push raw updates or send faulty ones (see the README); every
// change is written under one lock, so the pushes of one party go out in version order.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Authenticator.h"
#include "GameFinderScenes.h"
#include "Options.h"

namespace testbackend {

class ServerSession;

struct PartySceneSettings {
    std::string managementRevision = "2020-05-20.1";
    std::string partyRevision = "2022-06-09.1";
    int32_t firstVersion = 1;
    int failGetPartyState = 0;   // the first N full-state requests fail
    int delayGetPartyStateMs = 0;  // full states answered this much later (taken when asked)
    bool noInitialState = false;   // a joining member gets no full state
    std::string kickReason = "party.kicked";
    int outdatedStatuses = 0;  // the first N status requests fail "party.settingsOutdated"
};

std::vector<Option> partyOptions(PartySceneSettings& settings);

struct PartyRecord {
    struct Settings {
        std::string gameFinderName;
        std::string customData;
        int32_t settingsVersion = 0;
        bool onlyLeaderCanInvite = true;
        bool isJoinable = true;
        std::map<std::string, std::string> serverData;
        std::string indexedData;
    };
    struct Member {
        std::string userId;
        int32_t status = 0;
        std::string userData;
        Bytes sessionId;
        int client = 0;
        int handle = -1;  // -1 until its connection to the scene is confirmed
    };

    std::string id;
    Settings settings;
    std::string leaderId;
    std::vector<Member> members;
    int32_t version = 0;
    std::string code;  // the invitation code, "" when none
    std::string searching;    // the finder whose queue holds the party, "" when none
    std::string reservation;  // the game session's token once the party was placed in one
    std::string reservationScene;  // and that session's scene id
};

class PartyScenes : public SceneKind {
public:
    static constexpr const char* scenePrefix = "party-";
    static constexpr const char* serviceType = "galewind.plugins.party";

    PartyScenes(PartySceneSettings settings, BuiltInScenes& scenes, ServerSession& session);

    bool plays(const std::string& id) const override { return id.rfind(scenePrefix, 0) == 0; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;
    void joined(int client, int handle, const std::string& sceneId) override;
    void left(int client, int handle) override;
    Admission admit(int client, const std::string& sceneId) override;

    const PartySceneSettings& settings() const { return _settings; }
    // The finders that ready parties search on (before the first link).
    void setFinders(std::shared_ptr<GameFinderScenes> finders) { _finders = std::move(finders); }
    // Told of a member that takes back its readiness while its party is in a game session (that
    // session's scene id, the member's user id).
    void setWithdrawn(std::function<void(const std::string& scene, const std::string& user)> withdrawn)
    {
        _withdrawn = std::move(withdrawn);
    }
    // The game session a party was placed in has ended (its last player left it): the party is
    // out of its game session, and its members' readiness starts a new search.
    void gameSessionEnded(const std::string& scene);
    // The sign-in scene that delivers invitations to their recipients (before the first link).
    void setAuthenticator(std::shared_ptr<Authenticator> authenticator) { _authenticator = std::move(authenticator); }
    void cancelled(int client, uint16_t id) override;

    // A new party led by client `client`'s user; its scene id.
    std::string create(int client, PartyRecord::Settings settings);
    // The party whose code is `code`.
    std::optional<std::string> partyOfCode(const std::string& code) const;
    bool exists(const std::string& partyId) const;
    // The joinable parties in creation order: their count and [skip, skip + size) of them as
    // (scene id, settings).
    std::pair<uint32_t, std::vector<std::pair<std::string, PartyRecord::Settings>>> search(uint32_t skip,
                                                                                           uint32_t size) const;

    // The user a client is signed in as, "" when none (before the first link).
    void setUserOf(std::function<std::string(int client)> userOf);
    // Further procedures every party scene declares (before the first link).
    void addProcedure(const std::string& route, Procedure procedure);
    // Called once a member's connection to its party scene is confirmed and its state went out
    // (`creator`: the member recorded at the creation); under the party lock.
    using MemberJoined = std::function<void(const std::string& partyId, int client, int handle, bool creator)>;
    void onMemberJoined(MemberJoined joined);
    // Sets one `serverData` pair and pushes the settings; false when the party is gone.
    bool setServerData(const std::string& partyId, const std::string& key, const std::string& value);
    // A copy of the party, if it exists.
    std::optional<PartyRecord> snapshot(const std::string& partyId) const;

    // The commands: verb and its handler (rest of the line): an error text, or "".
    std::vector<std::pair<const char*, std::function<std::string(std::istringstream&)>>> commands();

private:
    std::string userOf(int client) const;
    // Each under _mutex.
    PartyRecord* find(const std::string& partyId);
    // The party of the call's scene; nothing once the call was answered "No party '<id>'", or
    // "unauthorized" when `leaderOnly` and the caller does not lead it.
    PartyRecord* partyOfCall(const Call& call, Reply& reply, bool leaderOnly = false);
    // Calls `route` with [version][payload] on each connected member but `except`.
    void push(PartyRecord& party, const std::string& route, int32_t version, const Bytes& payload,
              const std::string& except = {});
    void pushSettings(PartyRecord& party, int32_t version);
    // Removes a member (reason as sent), passes the leadership on, drops an empty party.
    void removeMember(PartyRecord& party, std::size_t index, int32_t reason);
    void sendState(int client, int handle, const Bytes& state);

    void getPartyState(const Call& call, Reply reply, bool inline_);
    // The members' requests (PartyRequests.cpp).
    void updateSettings(const Call& call, Reply reply);
    void updateUserData(const Call& call, Reply reply);
    void promoteLeader(const Call& call, Reply reply);
    void kickPlayer(const Call& call, Reply reply);
    std::string denyCommand(std::istringstream& in);
    // Matchmaking (PartyMatchmaking.cpp): member statuses, the party's entry in its finder's queue,
    // the reservation in the game session it was placed in.
    void updateFinderStatus(const Call& call, Reply reply);
    void reservation(const Call& call, Reply reply);
    // After a status change, under _mutex: what to do once it is released.
    std::function<void()> followReadiness(PartyRecord& party);
    void gameFound(const std::string& partyId, const std::string& scene, const std::string& token);
    void gameFinderFailed(const std::string& partyId, const std::string& reason);
    // Invitations (PartyInvitations.cpp): "party.sendinvitation" relayed as the recipient's
    // "party.invite" operation, answered with the recipient's answer; `invite-drop S R`.
    void sendInvitation(const Call& call, Reply reply);
    std::string inviteDropCommand(std::istringstream& in);
    struct Invite {
        int senderClient = 0;
        uint16_t senderCall = 0;
        std::string sender;
        std::string recipient;
        int recipientClient = 0;
        int recipientHandle = 0;
        uint16_t recipientCall = 0;
        std::shared_ptr<Reply> reply;
    };
    std::string delayCommand(std::istringstream& in);
    void createCode(const Call& call, Reply reply);
    void cancelCode(const Call& call, Reply reply);

    std::string stateCommand(std::istringstream& in);
    std::string settingsCommand(std::istringstream& in);
    std::string dataCommand(std::istringstream& in);
    std::string statusCommand(std::istringstream& in);
    std::string leaderCommand(std::istringstream& in);
    std::string removeCommand(std::istringstream& in);
    std::string faultCommand(std::istringstream& in);
    std::string pushCommand(std::istringstream& in);
    std::string swellCommand(std::istringstream& in);

    PartySceneSettings _settings;
    BuiltInScenes& _scenes;
    ServerSession& _session;

    mutable std::recursive_mutex _mutex;  // guards every field below and orders the pushes
    std::map<std::string, PartyRecord> _parties;
    std::vector<std::string> _order;  // party ids in creation order
    int _nextParty = 1;
    static constexpr int kFirstCode = 100000, kCodes = 900000;  // the six-digit numbers
    int _nextCode = 1;
    int _failuresLeft = 0;
    int _outdatedLeft = 0;
    std::shared_ptr<GameFinderScenes> _finders;
    std::function<void(const std::string& scene, const std::string& user)> _withdrawn;
    std::shared_ptr<Authenticator> _authenticator;
    std::vector<Invite> _invites;  // invitations awaiting the recipient's answer
    std::map<std::string, std::string> _denied;               // refusal text by party
    std::map<std::string, std::chrono::milliseconds> _delayed;  // connection delay by party
    std::map<std::string, Procedure> _extraProcedures;
    MemberJoined _memberJoined;
    std::function<std::string(int client)> _userOf;
};

// A decimal in [low, high], the whole text.
bool parsePartyNumber(const std::string& text, int64_t low, int64_t high, int64_t& value);

// The state as the client reads it: [settings, leader, members, version].
Bytes packPartyState(const PartyRecord& party);

}  // namespace testbackend
