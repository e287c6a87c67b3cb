/*
 * Queues single players and whole parties per finder name and turns them into game sessions once a
 * game can be filled. A find call or enqueueParty adds an entry and runs matchQueued, which
 * removes the matched entries, creates the session and pushes its token to the players. Both queue
 * maps are guarded by one mutex. Party callbacks are collected under that mutex and run after its
 * release, whereas pushes and the completion of single calls happen while it is held.
 */
#include "GameFinderScenes.h"

#include <algorithm>
#include <stdexcept>

#include "EventLog.h"

namespace testbackend {

namespace {

// The status is the first byte and the rest follows it directly, without a length or separator.
// With no rest the body is that single byte.
Bytes statusBody(uint8_t status, const Bytes& rest = {})
{
    Bytes body(1 + rest.size());
    body[0] = status;
    std::copy(rest.begin(), rest.end(), body.begin() + 1);
    return body;
}

}  // namespace

std::map<std::string, int> defaultFinders()
{
    return {{"mf2-ranked", 2}, {"mf2-quick", 2}, {"mf2-friends", 2}, {"mf2-custom", partyGame}};
}

std::vector<Option> gameFinderOptions(GameFinderSettings& settings)
{
    return {
        {"--finder", "NAME[=N|=party]",
         "a game finder NAME matching N players a game (default 2), or making one game of each ready party "
         "(party); repeatable",
         [&settings](const std::string& value) {
             // "duel" gives two players, "duel=4" gives four and "duel=party" gives partyGame.
             // Without an equals sign find returns npos, and substr then takes the whole value as
             // the name.
             const auto equals = value.find('=');
             const std::string name = value.substr(0, equals);
             int players = 2;
             if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
                 return false;
             }
             if (equals != std::string::npos && value.substr(equals + 1) == "party") {
                 players = partyGame;
             } else if (equals != std::string::npos) {
                 const std::string count = value.substr(equals + 1);
                 // These tests run before stoi, so it sees one to three digits and can neither
                 // throw nor overflow; the largest count is 999. Refusing 0 also keeps partyGame,
                 // which is 0, reachable through the word "party" alone.
                 if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos ||
                     std::stoi(count) < 1) {
                     return false;
                 }
                 players = std::stoi(count);
             }
             settings.finders[name] = players;
             return true;
         }},
        {"--finder-progress", nullptr, "a match pushes the progress statuses 1 and 2 before 3",
         [&settings](const std::string&) {
             settings.progress = true;
             return true;
         }},
    };
}

GameFinderScenes::GameFinderScenes(GameFinderSettings settings, BuiltInScenes& scenes, GameSessionScenes& sessions,
                                   GameSessionScenes::UserOf userOf)
    : _settings(std::move(settings)), _scenes(scenes), _sessions(sessions), _userOf(std::move(userOf))
{
    // The lambda holds its own copy of the names, so the registered service does not depend on
    // this object's lifetime.
    const std::map<std::string, int> finders = _settings.finders;
    _scenes.addService(serviceType, [finders](const std::string& name) -> std::optional<std::string> {
        if (finders.count(name) == 0) {
            return std::nullopt;
        }
        return prefix + name;
    });
}

std::string GameFinderScenes::finderOf(const std::string& sceneId) const
{
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. "gamefinder-duel" gives "duel"; a scene of another kind gives "", a name that
    // gameFinderOptions refuses to configure.
    return sceneId.rfind(prefix, 0) == 0 ? sceneId.substr(std::string(prefix).size()) : std::string();
}

bool GameFinderScenes::plays(const std::string& sceneId) const
{
    return _settings.finders.count(finderOf(sceneId)) != 0;
}

std::map<std::string, std::string> GameFinderScenes::metadata(const std::string& sceneId) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.plugins.gamefinder", finderOf(sceneId)}};
}

std::vector<DeclaredRoute> GameFinderScenes::routes(const std::string&) const
{
    return {DeclaredRoute{"gamefinder.cancel", {}}};
}

std::map<std::string, Procedure> GameFinderScenes::procedures(const std::string&)
{
    GameFinderScenes* self = this;
    return {
        {"gamefinder.find", [self](const Call& call, Reply reply) { self->find(call, std::move(reply)); }},
        {"gamefinder.getmetrics", [self](const Call& call, Reply reply) { self->metrics(call, std::move(reply)); }},
    };
}

// A failed push is logged and not reported to the caller, so one unreachable client does not stop
// the updates or the match for the others.
void GameFinderScenes::pushUpdate(int client, int handle, const std::string& sceneId, const Bytes& body)
{
    const std::string error = _scenes.push(client, handle, sceneId, "gamefinder.update", body);
    if (!error.empty()) {
        writeEvent("error", {{"command", "gamefinder.update"}, {"message", error}});
    }
}

void GameFinderScenes::find(const Call& call, Reply reply)
{
    const std::string finder = finderOf(call.sceneId);
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Queuing, the first status and the matching share one lock. Otherwise another thread's
        // match could push status 3 to this caller before its status 0. The stored reply is what
        // later ends the call.
        _queues[finder].push_back(Searcher{call.client, call.handle, call.id, reply, _userOf(call.client)});
        pushUpdate(call.client, call.handle, call.sceneId, statusBody(0));
        after = matchQueued(finder);
    }
    // A single searcher can fill the last place beside a waiting party, so this call may have
    // party callbacks to run too.
    for (const auto& action : after) {
        action();
    }
}

std::vector<std::function<void()>> GameFinderScenes::matchQueued(const std::string& finder)
{
    // at() throws for a name that is not configured; enqueueParty checks the name before it gets
    // here.
    const int players = _settings.finders.at(finder);
    std::vector<Searcher>& queue = _queues[finder];
    std::vector<PartySearch>& parties = _partyQueues[finder];
    std::vector<std::function<void()>> after;
    // Each round makes one game or returns. A game takes at least one entry out of the queues, so
    // the loop ends.
    for (;;) {
        // Whole parties first, in queue order, then single searchers. A party finder makes one game
        // of the first queued party and matches no single searcher.
        std::vector<std::size_t> partyPicks;
        int count = 0;
        int solos = 0;
        if (players == partyGame) {
            if (parties.empty()) {
                return after;
            }
            partyPicks.push_back(0);
        } else {
            for (std::size_t i = 0; i < parties.size(); ++i) {
                const int size = static_cast<int>(parties[i].members.size());
                // A party that does not fit the places left is skipped and keeps its position,
                // while later ones are still tried. With four players and parties of 3, 2 and 1,
                // the first and third are picked. Parties are never split.
                if (count + size <= players) {
                    partyPicks.push_back(i);
                    count += size;
                }
            }
            solos = std::min(players - count, static_cast<int>(queue.size()));
            // A game must be filled exactly. With four players, a party of three and no single
            // searcher, 3 is less than 4 and the round stops. Nothing has been removed yet, so the
            // party simply stays queued.
            if (count + solos < players) {
                return after;
            }
        }
        std::vector<PartySearch> matchedParties;
        // Erasing from the highest index down keeps the remaining picks valid: for picks 0 and 2,
        // removing 0 first would shift the other to 1. Inserting at the front restores queue order
        // in matchedParties.
        for (auto it = partyPicks.rbegin(); it != partyPicks.rend(); ++it) {
            matchedParties.insert(matchedParties.begin(), parties[*it]);
            parties.erase(parties.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        // For a party finder solos is still 0, so this takes nobody and single searchers stay in
        // the queue.
        std::vector<Searcher> matched(queue.begin(), queue.begin() + solos);
        queue.erase(queue.begin(), queue.begin() + solos);
        std::vector<std::string> users;
        for (const PartySearch& party : matchedParties) {
            for (const auto& [client, user] : party.members) {
                users.push_back(user);
            }
        }
        for (const Searcher& searcher : matched) {
            users.push_back(searcher.user);
        }
        // The session has to exist before anything is announced, because its token is part of the
        // status 3 body that all players share.
        const std::string sessionScene = _sessions.create(
                users, finder == ratedFinder ? GameSessionScenes::ratedScore : GameSessionScenes::otherScore);
        const std::string token = _sessions.token(sessionScene);
        writeEvent("game-found", {{"finder", finder}, {"scene", sessionScene}, {"players", static_cast<int>(users.size())},
                                  {"parties", static_cast<int>(matchedParties.size())}});
        // The token, then the list of the game's players (12 values each).
        const Bytes found = packed([&](auto& packer) {
            packer.pack(token);
            packer.pack_array(static_cast<uint32_t>(users.size()));
            for (const std::string& user : users) {
                const FoundPlayer player = _players ? _players(user) : FoundPlayer{user, 0};
                // The header must agree with the values packed below: four, then six, then two.
                packer.pack_array(12);
                packer.pack(user), packer.pack(player.name), packer.pack(0), packer.pack("");
                packer.pack(player.rating), packer.pack(0), packer.pack(0), packer.pack(0), packer.pack(0), packer.pack(0);
                packer.pack(""), packer.pack("");
            }
        });
        const auto announce = [&](int client, int handle) {
            if (_settings.progress) {
                pushUpdate(client, handle, prefix + finder, statusBody(1));
                pushUpdate(client, handle, prefix + finder, statusBody(2));
            }
            pushUpdate(client, handle, prefix + finder, statusBody(3, found));
        };
        for (const PartySearch& party : matchedParties) {
            for (const auto& [client, user] : party.members) {
                // The handle is looked up at match time, since a party entry stores none. A member
                // without this finder's scene gets no update but remains in the session and in the
                // player list.
                if (const auto handle = _scenes.handleOf(client, prefix + finder)) {
                    announce(client, *handle);
                }
            }
            // Everything is captured by value because the action runs after this function has
            // returned and matchedParties is gone.
            after.push_back([found = party.found, sessionScene, token]() { found(sessionScene, token); });
        }
        for (Searcher& searcher : matched) {
            // The final status goes out before the call is completed, the same order as in
            // cancelWhere and fail.
            announce(searcher.client, searcher.handle);
            searcher.reply.complete(false);
        }
    }
}

std::string GameFinderScenes::enqueueParty(const std::string& finder, PartySearch search)
{
    // An unknown finder is refused before anything is queued or pushed, and neither callback of
    // the search is run.
    if (_settings.finders.count(finder) == 0) {
        return "no finder " + finder;
    }
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& [client, user] : search.members) {
            if (const auto handle = _scenes.handleOf(client, prefix + finder)) {
                pushUpdate(client, *handle, prefix + finder, statusBody(0));
            }
        }
        // The event reads search.party, so it has to come before the move into the queue.
        writeEvent("party-queued", {{"finder", finder}, {"party", search.party}});
        _partyQueues[finder].push_back(std::move(search));
        after = matchQueued(finder);
    }
    for (const auto& action : after) {
        action();
    }
    return "";
}

void GameFinderScenes::withdrawParty(const std::string& party)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The search covers all finders and does not stop at the first hit, so a party queued several
    // times is removed completely. Its failed callback is not run; the members just get status 5.
    for (auto& [finder, parties] : _partyQueues) {
        for (auto it = parties.begin(); it != parties.end();) {
            if (it->party != party) {
                ++it;
                continue;
            }
            for (const auto& [client, user] : it->members) {
                if (const auto handle = _scenes.handleOf(client, prefix + finder)) {
                    pushUpdate(client, *handle, prefix + finder, statusBody(5));
                }
            }
            writeEvent("party-withdrawn", {{"finder", finder}, {"party", party}});
            it = parties.erase(it);
        }
    }
}

void GameFinderScenes::metrics(const Call& call, Reply reply)
{
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The length is copied under the lock and packed after it. Waiting parties are not part of
        // this count.
        count = _queues[finderOf(call.sceneId)].size();
    }
    reply.result(packed([&](auto& packer) {
        packer.pack_map(1);
        packer.pack("count"), packer.pack(count);
    }));
}

// Shared by message, which selects by client and scene handle, and cancelled, which selects by
// client and call id. The predicate runs under _mutex and must not call anything that locks it
// again. The entry is erased last, since the push and the reply still use it.
void GameFinderScenes::cancelWhere(const std::function<bool(const Searcher&)>& matches)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [finder, queue] : _queues) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!matches(*it)) {
                ++it;
                continue;
            }
            pushUpdate(it->client, it->handle, prefix + finder, statusBody(5));
            it->reply.complete(false);
            it = queue.erase(it);
        }
    }
}

bool GameFinderScenes::message(const Call& message)
{
    if (message.route != "gamefinder.cancel") {
        return false;
    }
    // The event is written and true returned even when no search matches, for example when the
    // match was made just before the cancel arrived.
    writeEvent("finder-cancel", {{"client", message.client}, {"finder", finderOf(message.sceneId)}});
    cancelWhere(
        [&](const Searcher& searcher) { return searcher.client == message.client && searcher.handle == message.handle; });
    return true;
}

void GameFinderScenes::cancelled(int client, uint16_t id)
{
    cancelWhere([&](const Searcher& searcher) { return searcher.client == client && searcher.id == id; });
}

void GameFinderScenes::left(int client, int handle)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [finder, queue] : _queues) {
        for (auto it = queue.begin(); it != queue.end();) {
            // A negative handle stands for all scenes of the client. Unlike cancelWhere, this
            // drops the entry without pushing a status or completing the call.
            const bool leaves = it->client == client && (handle < 0 || it->handle == handle);
            it = leaves ? queue.erase(it) : std::next(it);
        }
    }
}

std::string GameFinderScenes::fail(std::istringstream& in)
{
    std::string finder, reason;
    in >> finder;
    // The reason is the rest of the line, spaces included: "mf2-quick server is full" gives the
    // finder "mf2-quick" and the reason "server is full". When it is missing, the body is the
    // status byte alone.
    std::getline(in >> std::ws, reason);
    if (finder.empty()) {
        return "usage: finder-fail NAME [REASON]";
    }
    if (_settings.finders.count(finder) == 0) {
        return "no finder " + finder;
    }
    const Bytes body = reason.empty() ? statusBody(4) : statusBody(4, packed([&](auto& packer) { packer.pack(reason); }));
    std::vector<PartySearch> failedParties;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Searcher> failed;
        // Swapping with an empty vector takes the whole queue at once and leaves the finder ready
        // for new searches.
        failed.swap(_queues[finder]);
        for (Searcher& searcher : failed) {
            pushUpdate(searcher.client, searcher.handle, prefix + finder, body);
            searcher.reply.complete(false);
        }
        failedParties.swap(_partyQueues[finder]);
        for (const PartySearch& party : failedParties) {
            for (const auto& [client, user] : party.members) {
                if (const auto handle = _scenes.handleOf(client, prefix + finder)) {
                    pushUpdate(client, *handle, prefix + finder, body);
                }
            }
        }
    }
    // Outside the lock: the party scenes take theirs.
    for (const PartySearch& party : failedParties) {
        // The reason is passed on even when it is empty.
        party.failed(reason);
    }
    return "";
}

std::string GameFinderScenes::push(std::istringstream& in)
{
    std::string clientText, finder, hex, extra;
    in >> clientText >> finder >> hex >> extra;
    Bytes body;
    // At most nine digits are accepted, so stoi below cannot overflow: 999999999 fits a 32-bit
    // int. The word read into extra exists to refuse trailing input. For "-" the body stays empty.
    if (clientText.empty() || clientText.size() > 9 || clientText.find_first_not_of("0123456789") != std::string::npos ||
        finder.empty() || (hex != "-" && !parseHexText(hex, body)) || !extra.empty()) {
        return "usage: finder-push C NAME HEX|-";
    }
    const int client = std::stoi(clientText);
    if (_settings.finders.count(finder) == 0) {
        return "no finder " + finder;
    }
    const std::optional<int> handle = _scenes.handleOf(client, prefix + finder);
    if (!handle) {
        return "client " + clientText + " has no scene of finder " + finder;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // The bytes go out exactly as given, without a status byte in front, so the command must spell
    // out the status itself: "03" sends a bare status 3.
    pushUpdate(client, *handle, prefix + finder, body);
    return "";
}

}  // namespace testbackend
