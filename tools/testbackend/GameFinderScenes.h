// The built-in game finders (`--finder NAME[=N|=party]`): scene "gamefinder-NAME" serves the locator's
// service type "galewind.plugins.gamefinder" under the name NAME and matches N players a game; a
// party finder makes one game of each ready party that enters it, whatever its size.
//
// "gamefinder.find" queues the caller, pushes status 0 on "gamefinder.update" and keeps the call
// open. With N queued, each of them in queue order gets (after 1 and 2 under
// `--finder-progress`) status 3, the token of a new game session and the list of its players (one
// 12-value entry [user id, name, 0, "", rating, 0, 0, 0, 0, 0, "", ""] each, the name and rating as
// the profiles hold them), and its call completes. The games of "mf2-ranked" (the game's ranked
// finder) report results that change the players' ratings; every other finder's their lobbyScore.
// "gamefinder.cancel" (each one a `finder-cancel` event), or the caller's cancellation of its call,
// pushes 5 and ends the call; a
// client that leaves the scene or loses its link leaves the queue. "gamefinder.getmetrics" answers
// {"count": queue length}.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "GameSessionScenes.h"
#include "Options.h"

namespace testbackend {

// The players of a party finder's game: the whole of one ready party, whatever its size.
constexpr int partyGame = 0;

struct GameFinderSettings {
    std::map<std::string, int> finders;  // name -> players a game, or partyGame
    bool progress = false;
};

std::vector<Option> gameFinderOptions(GameFinderSettings& settings);
// The game's four finders (its settings' built-in names): two players a game each, the fourth (the
// lobbies' kind) a party finder.
std::map<std::string, int> defaultFinders();

class GameFinderScenes : public SceneKind {
public:
    static constexpr const char* prefix = "gamefinder-";
    static constexpr const char* serviceType = "galewind.plugins.gamefinder";

    static constexpr const char* ratedFinder = "mf2-ranked";

    // What a game's player list says of a player.
    struct FoundPlayer {
        std::string name;
        int rating = 0;
    };
    using PlayerOf = std::function<FoundPlayer(const std::string& userId)>;

    // Adds the finders' service to the registry.
    GameFinderScenes(GameFinderSettings settings, BuiltInScenes& scenes, GameSessionScenes& sessions,
                     GameSessionScenes::UserOf userOf);

    // Where the player lists take names and ratings from (without it: the user id and 0); before
    // the first link.
    void setPlayers(PlayerOf players) { _players = std::move(players); }

    bool plays(const std::string& sceneId) const override;
    std::map<std::string, std::string> metadata(const std::string& sceneId) const override;
    std::vector<DeclaredRoute> routes(const std::string& sceneId) const override;
    std::map<std::string, Procedure> procedures(const std::string& sceneId) override;
    bool message(const Call& message) override;
    void cancelled(int client, uint16_t id) override;
    void left(int client, int handle) override;

    // Commands `finder-fail NAME [REASON]` and `finder-push C NAME HEX`: an error text, or "".
    std::string fail(std::istringstream& in);
    std::string push(std::istringstream& in);

    // A party searching as one entry: its members' finder scenes get the updates; `found` (the
    // game session's token) or `failed` (the reason) runs outside the finders' lock.
    struct PartySearch {
        std::string party;
        std::vector<std::pair<int, std::string>> members;  // client, user id
        std::function<void(const std::string& scene, const std::string& token)> found;
        std::function<void(const std::string& reason)> failed;
    };
    // Queues the party on the finder: an error text, or "".
    std::string enqueueParty(const std::string& finder, PartySearch search);
    // Takes the party out of every queue, pushing 5 to its members.
    void withdrawParty(const std::string& party);

private:
    struct Searcher {
        int client = 0;
        int handle = 0;
        uint16_t id = 0;
        Reply reply;
        std::string user;
    };

    std::string finderOf(const std::string& sceneId) const;
    void find(const Call& call, Reply reply);
    void metrics(const Call& call, Reply reply);
    // Takes the matching searches out of the queue, pushes 5 to each and ends its call.
    // Matches what the finder's queues allow, parties first; the parties' callbacks to run
    // once the lock is released. Under _mutex.
    std::vector<std::function<void()>> matchQueued(const std::string& finder);
    void cancelWhere(const std::function<bool(const Searcher&)>& matches);
    void pushUpdate(int client, int handle, const std::string& sceneId, const Bytes& body);

    GameFinderSettings _settings;
    BuiltInScenes& _scenes;
    GameSessionScenes& _sessions;
    GameSessionScenes::UserOf _userOf;
    PlayerOf _players;
    // Guards the queues; held while pushing, so that each client sees its updates in order.
    std::mutex _mutex;
    std::map<std::string, std::vector<Searcher>> _queues;  // by finder name
    std::map<std::string, std::vector<PartySearch>> _partyQueues;  // by finder name
};

}  // namespace testbackend
