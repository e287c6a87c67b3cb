// The built-in game-session scenes ("gamesession-<n>"): one per match the finders make, or per
// `gs-token`. A session keeps its players in order (the first hosts) and each player's record
// [user id, status, data, isHost] once the player reported ready or `gs-update` set it.
//
// Client to server: "player.ready" (a msgpack text, the data) sets the caller's status to 2 and
// pushes its record on "player.update" to every connected player, then "players.allReady" once
// every player is ready. A client that connects later first gets every record in player order.
// Procedures: "GameSession.GetTeams" (one team per player, or the `--teams` value),
// "GameSession.GetUserFromBearerToken" (the user of a `bearer-token`, else an error),
// "gamesession.postresults" ([winner, forfeit, [[id, x, y]]] answered by [winner id, 15, loser id,
// -15, "", ""]; the first report of a session with a winner changes the two users' stored score of
// the session (the "rating" of a ranked game, the "lobbyScore" of any other) by those numbers,
// later reports get the first answer and change nothing, and one naming another winner logs
// `results-conflict`) and "gamesession.reset" (completes).
//
// Roles: "GameSession.GetP2PToken" (the integer 1) answers [P2P token, isHost, hostData]: the first
// player gets ["", true, hostData], every other player a P2P token naming the host's client, false
// and hostData (`--gs-p2p off`: an empty token), anyone else (a watcher) ["", false, hostData]. A
// player that asks before the host has joined gets its answer once the host joins. The P2P pairs of
// a session end (SessionPeers::left) when one of their players leaves it or loses its link.
// hostData is the host's user id, or `--gs-host-data`. "GameSession.CreateP2PToken" (a bin of a
// player's 16-byte session id) answers a P2P token from the caller to that player's client.
//
// Spectating (unless `--no-spectate`: the host metadata "galewind.spectate" = "1"):
// "Spectate.SendFrames" ([[type, sequence, data] ...]) stores the call's frames with the caller's
// session id as origin and pushes them ([[type, sequence, data, origin] ...]) on the client route
// of that name to every subscribed client; "Spectate.SubscribeToFrames" answers the number of
// stored calls and subscribes the caller; "Spectate.GetFrames" (first, count) answers
// [[call index, [frame ...]] ...]; "Spectate.Stop" ends the caller's pushes.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Options.h"

namespace testbackend {

struct GameSessionSettings {
    std::optional<Bytes> teams;  // the packed reply of "GameSession.GetTeams", from --teams
    std::optional<std::string> hostData;  // --gs-host-data
    bool p2p = true;                      // --gs-p2p on|off
    bool spectate = true;                 // --no-spectate clears it
};

// What the sessions reach of the backend's peer-to-peer side.
struct SessionPeers {
    // A new P2P token naming the client as host, for a pair of the game session.
    std::function<std::string(int host, const std::string& sceneId)> p2pToken;
    // A client's 16 session id bytes (empty when it has none).
    std::function<Bytes(int client)> sessionBytes;
    // A client left the game session's scene (or its link closed): the session's P2P pairs it is in end.
    std::function<void(int client, const std::string& sceneId)> left;
};

std::vector<Option> gameSessionOptions(GameSessionSettings& settings);

class GameSessionScenes : public SceneKind {
public:
    using UserOf = std::function<std::string(int client)>;
    using TokenMaker = std::function<std::string(const std::string& sceneId)>;

    static constexpr const char* prefix = "gamesession-";

    GameSessionScenes(GameSessionSettings settings, BuiltInScenes& scenes, UserOf userOf, TokenMaker tokens);

    // The profile score a session's reports change: ranked games change the rating, every other
    // game its own score, so that only ranked games move the rating.
    static constexpr const char* ratedScore = "rating";
    static constexpr const char* otherScore = "lobbyScore";

    // A new session of these users, in this order, whose reports change `score`; its scene id.
    std::string create(const std::vector<std::string>& users, const std::string& score = ratedScore);
    std::string token(const std::string& sceneId) const { return _tokens(sceneId); }
    // Before the first link.
    void setPeers(SessionPeers peers) { _peers = std::move(peers); }
    // Where a session's first report changes the users' score (`create`); before the first link.
    using ScoreChange = std::function<void(const std::string& userId, const std::string& score, int delta)>;
    void setRatings(ScoreChange change) { _ratings = std::move(change); }
    // Where a session's end goes (its scene id, once every player has been in it and the last
    // connection has left it); before the first link.
    void setEnded(std::function<void(const std::string& sceneId)> ended) { _ended = std::move(ended); }
    // A player of session `sceneId` that took back its readiness before it ever connected (a lobby
    // member that does not play the match it was found with): it is no longer one of the players,
    // and when it was the host the next player hosts; with fewer than two players left, the calls
    // waiting for a host fail "The host is not connected".
    void withdraw(const std::string& sceneId, const std::string& userId);

    bool plays(const std::string& sceneId) const override;
    std::map<std::string, std::string> metadata(const std::string& sceneId) const override;
    std::vector<DeclaredRoute> routes(const std::string& sceneId) const override;
    std::map<std::string, Procedure> procedures(const std::string& sceneId) override;
    void joined(int client, int handle, const std::string& sceneId) override;
    bool message(const Call& message) override;
    void left(int client, int handle) override;

    // Commands: `bearer-token C`, `gs-token S USER`, `gs-update S USER STATUS DATA HOST`,
    // `gs-allready S`. An error text, or "".
    std::string bearerToken(std::istringstream& in);
    std::string sessionToken(std::istringstream& in);
    std::string update(std::istringstream& in);
    std::string allReady(std::istringstream& in);
    // `gs-spectator-token S`: a token of the session for a client that is no player.
    std::string spectatorToken(std::istringstream& in);

private:
    struct Record {
        std::string userId;
        int32_t status = 0;
        std::string data;
        bool isHost = false;
        bool set = false;  // reported ready or set by `gs-update`
    };
    struct StoredFrame {
        int64_t frameType = 0;
        uint64_t sequence = 0;
        Bytes data;
        Bytes origin;
    };
    struct Session {
        std::vector<Record> players;
        std::map<int, int> connected;  // client -> scene handle
        bool allReadySent = false;
        std::vector<std::vector<StoredFrame>> frameCalls;  // one entry per "Spectate.SendFrames"
        std::map<int, int> watchers;                       // subscribed client -> scene handle
        std::optional<std::string> reportedWinner;         // set by the first report
        Bytes reportAnswer;
        std::set<std::string> joinedUsers;                 // every user that has connected once
        std::vector<std::pair<Call, Reply>> waitingForHost;  // P2P token calls made before the host joined
        bool unpaired = false;  // a withdrawal left fewer than two players: no P2P token is given
        std::string score = ratedScore;  // the profile score its reports change
    };

    // With _mutex held.
    Record& recordOf(Session& session, const std::string& userId);
    void pushToConnected(const std::string& sceneId, Session& session, const std::string& route, const Bytes& payload);
    void pushAllReadyOnce(const std::string& sceneId, Session& session);

    void teams(const Call& call, Reply reply);
    void userFromBearerToken(const Call& call, Reply reply);
    void postResults(const Call& call, Reply reply);
    void p2pToken(const Call& call, Reply reply);
    void createP2PToken(const Call& call, Reply reply);
    void sendFrames(const Call& call, Reply reply);
    void subscribeToFrames(const Call& call, Reply reply);
    void getFrames(const Call& call, Reply reply);
    void stopFrames(const Call& call, Reply reply);
    // The connected client of a user in the session, or 0. With _mutex held.
    int clientOf(const Session& session, const std::string& userId) const;

    GameSessionSettings _settings;
    BuiltInScenes& _scenes;
    UserOf _userOf;
    TokenMaker _tokens;
    SessionPeers _peers;
    ScoreChange _ratings;
    std::function<void(const std::string& sceneId)> _ended;
    // Guards the members below; held while pushing, so that a session's pushes keep their order.
    mutable std::mutex _mutex;
    std::map<std::string, Session> _sessions;
    std::map<std::string, std::string> _bearerTokens;  // token -> user id
    int _nextSession = 1;
    int _nextBearer = 1;
};

// A msgpack record [user id, status, data, isHost].
Bytes packPlayerRecord(const std::string& userId, int32_t status, const std::string& data, bool isHost);

}  // namespace testbackend
