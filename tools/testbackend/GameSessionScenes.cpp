/*
 * Keeps one Session per scene id and serves it to connected clients: it answers their procedure
 * calls, takes their ready messages, and pushes player records and spectator frames through
 * BuiltInScenes. A session starts in create, or at the first call, join or gs-token that names its
 * scene, since those index the map directly. joined, message and left follow a client through a
 * scene, and a P2P token call made too early is parked until joined or withdraw runs it again. One
 * mutex guards all sessions. Pushes go out while it is held; replies and the token, rating and end
 * callbacks run on copies after it is released.
 */
#include "GameSessionScenes.h"

#include <algorithm>
#include <stdexcept>

#include <cpprest/json.h>

#include "EventLog.h"

namespace testbackend {

namespace {

// Walks the JSON value recursively and writes the msgpack form of each node. The integer test has
// to come before the general number test, because an integer passes both: 1 goes out as a msgpack
// integer and 1.5 as a double.
void packJson(msgpack::packer<msgpack::sbuffer>& packer, const web::json::value& value)
{
    if (value.is_null()) {
        packer.pack_nil();
    } else if (value.is_boolean()) {
        packer.pack(value.as_bool());
    } else if (value.is_integer()) {
        packer.pack(value.as_number().to_int64());
    } else if (value.is_number()) {
        packer.pack(value.as_double());
    } else if (value.is_string()) {
        packer.pack(value.as_string());
    } else if (value.is_array()) {
        const auto& array = value.as_array();
        packer.pack_array(static_cast<uint32_t>(array.size()));
        for (const auto& element : array) {
            packJson(packer, element);
        }
    } else {
        // The branches above have taken the other JSON kinds, so what is left is an object.
        const auto& object = value.as_object();
        packer.pack_map(static_cast<uint32_t>(object.size()));
        for (const auto& [key, element] : object) {
            packer.pack(key);
            packJson(packer, element);
        }
    }
}

// Takes the whole text or nothing: "12x" is refused because stoll uses 2 of its 3 characters.
// Empty text and numbers beyond 64 bits make stoll throw, which also ends as false. On false,
// value keeps what it held.
bool parseInt32(const std::string& text, int32_t& value)
{
    try {
        std::size_t used = 0;
        // Parsed as 64 bits first, so that 3000000000 can be compared with the 32-bit limits
        // instead of being cut down to some other number.
        const long long parsed = std::stoll(text, &used);
        if (used != text.size() || parsed < INT32_MIN || parsed > INT32_MAX) {
            return false;
        }
        value = static_cast<int32_t>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool parseClientNumber(const std::string& text, int& client)
{
    // Nine digits give at most 999999999, which fits an int, so the stoi below cannot overflow.
    // Signs and blanks are refused too, so "-1" is no client number.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    client = std::stoi(text);
    return true;
}

}  // namespace

// Builds the payload of "player.update" as one array of four. The comma expressions run from left
// to right, which fixes the order of the fields. The host flag goes out as a msgpack boolean here;
// update packs the variant with an integer flag itself.
Bytes packPlayerRecord(const std::string& userId, int32_t status, const std::string& data, bool isHost)
{
    return packed([&](auto& packer) {
        packer.pack_array(4);
        packer.pack(userId), packer.pack(status), packer.pack(data), packer.pack(isHost);
    });
}

// The handlers write into the caller's settings by reference, so that object must outlive the
// options, and it has to be handed to GameSessionScenes after the options are parsed. A handler
// returns false for a value it does not take.
std::vector<Option> gameSessionOptions(GameSessionSettings& settings)
{
    return {
        {"--teams", "JSON", "the reply of \"GameSession.GetTeams\" (JSON as msgpack) in place of one team per player",
         [&settings](const std::string& value) {
             try {
                 const web::json::value document = web::json::value::parse(value);
                 // The JSON is converted once, here, and teams later sends these bytes as they
                 // are. Malformed JSON throws before the assignment, so settings.teams stays as it
                 // was.
                 settings.teams = packed([&](auto& packer) { packJson(packer, document); });
                 return true;
             } catch (const std::exception&) {
                 return false;
             }
         }},
        {"--gs-host-data", "TEXT", "the hostData of \"GameSession.GetP2PToken\" in place of the host's user id",
         [&settings](const std::string& value) {
             settings.hostData = value;
             return true;
         }},
        {"--gs-p2p", "on|off", "off: \"GameSession.GetP2PToken\" gives players an empty P2P token",
         [&settings](const std::string& value) {
             if (value != "on" && value != "off") {
                 return false;
             }
             settings.p2p = value == "on";
             return true;
         }},
        {"--no-spectate", nullptr, "game-session scenes do not offer spectating",
         [&settings](const std::string&) {
             settings.spectate = false;
             return true;
         }},
    };
}

// The settings are taken over by value, so later changes to the caller's object do not reach the
// scenes. BuiltInScenes is kept by reference and must outlive this object.
GameSessionScenes::GameSessionScenes(GameSessionSettings settings, BuiltInScenes& scenes, UserOf userOf,
                                     TokenMaker tokens)
    : _settings(std::move(settings)), _scenes(scenes), _userOf(std::move(userOf)), _tokens(std::move(tokens))
{
}

// The order of the users matters, since recordOf makes the first one the host, and a repeated user
// gets no second record: users ann, bob, ann give two players with ann hosting. The first id made
// is "gamesession-1".
std::string GameSessionScenes::create(const std::vector<std::string>& users, const std::string& score)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const std::string sceneId = prefix + std::to_string(_nextSession++);
    Session& session = _sessions[sceneId];
    session.score = score;
    for (const std::string& user : users) {
        recordOf(session, user);
    }
    return sceneId;
}

// rfind with position 0 can match at the start alone, so this is a prefix test. The bare prefix
// passes as well, which is why the token commands also compare the length.
bool GameSessionScenes::plays(const std::string& sceneId) const { return sceneId.rfind(prefix, 0) == 0; }

std::map<std::string, std::string> GameSessionScenes::metadata(const std::string&) const
{
    std::map<std::string, std::string> metadata{{rpc::metadataKey, rpc::version}, {"galewind.gamesession", "1"}};
    // Uses the same setting as procedures, so a scene advertises spectating exactly when it offers
    // the Spectate procedures.
    if (_settings.spectate) {
        metadata["galewind.spectate"] = "1";
    }
    return metadata;
}

std::vector<DeclaredRoute> GameSessionScenes::routes(const std::string&) const
{
    // message compares the route with this same name and turns down others, so a further route
    // needs an entry here and a branch there.
    return {DeclaredRoute{"player.ready", {}}};
}

// Gives the same table for every scene; the handlers learn the scene from call.sceneId. They hold
// a plain pointer to this object, which therefore must outlive the table. "gamesession.reset"
// completes without touching any state.
std::map<std::string, Procedure> GameSessionScenes::procedures(const std::string&)
{
    GameSessionScenes* self = this;
    std::map<std::string, Procedure> all{
        {"GameSession.GetTeams", [self](const Call& call, Reply reply) { self->teams(call, std::move(reply)); }},
        {"GameSession.GetUserFromBearerToken",
         [self](const Call& call, Reply reply) { self->userFromBearerToken(call, std::move(reply)); }},
        {"gamesession.postresults", [self](const Call& call, Reply reply) { self->postResults(call, std::move(reply)); }},
        {"gamesession.reset", [](const Call&, Reply reply) { reply.complete(false); }},
        {"GameSession.GetP2PToken", [self](const Call& call, Reply reply) { self->p2pToken(call, std::move(reply)); }},
        {"GameSession.CreateP2PToken",
         [self](const Call& call, Reply reply) { self->createP2PToken(call, std::move(reply)); }},
    };
    if (_settings.spectate) {
        all.insert({"Spectate.SendFrames", [self](const Call& call, Reply reply) { self->sendFrames(call, std::move(reply)); }});
        all.insert({"Spectate.SubscribeToFrames",
                    [self](const Call& call, Reply reply) { self->subscribeToFrames(call, std::move(reply)); }});
        all.insert({"Spectate.GetFrames", [self](const Call& call, Reply reply) { self->getFrames(call, std::move(reply)); }});
        all.insert({"Spectate.Stop", [self](const Call& call, Reply reply) { self->stopFrames(call, std::move(reply)); }});
    }
    return all;
}

// Finds the user's record or appends one, so naming a user twice is harmless and the first user of
// an empty session hosts. The reference points into a vector: use it before another record is
// added or erased.
GameSessionScenes::Record& GameSessionScenes::recordOf(Session& session, const std::string& userId)
{
    for (Record& record : session.players) {
        if (record.userId == userId) {
            return record;
        }
    }
    Record added;
    added.userId = userId;
    added.isHost = session.players.empty();
    session.players.push_back(added);
    return session.players.back();
}

// Sends to the clients in session.connected, in order of client number. A failed push is logged
// and the loop goes on, so one bad connection does not keep the others from the message.
void GameSessionScenes::pushToConnected(const std::string& sceneId, Session& session, const std::string& route,
                                        const Bytes& payload)
{
    for (const auto& [client, handle] : session.connected) {
        const std::string error = _scenes.push(client, handle, sceneId, route, payload);
        if (!error.empty()) {
            writeEvent("error", {{"command", route}, {"message", error}});
        }
    }
}

// Sends "players.allReady" the first time every record has status 2, the value message sets. The
// flag is not cleared afterwards, so a player added later causes no second push. Without the check
// for an empty list, a session with no players would pass the loop and count as ready.
void GameSessionScenes::pushAllReadyOnce(const std::string& sceneId, Session& session)
{
    if (session.allReadySent || session.players.empty()) {
        return;
    }
    for (const Record& record : session.players) {
        if (record.status != 2) {
            return;
        }
    }
    session.allReadySent = true;
    pushToConnected(sceneId, session, "players.allReady", {});
}

// Brings a new connection up to date, registers it, and releases the parked P2P token calls when
// the newcomer is the first player. The client's user is noted in joinedUsers, which withdraw and
// left consult, but no player record is made here.
void GameSessionScenes::joined(int client, int handle, const std::string& sceneId)
{
    std::vector<std::pair<Call, Reply>> waiting;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[sceneId];
        // The newcomer gets the stored records before it enters connected, and the lock covers
        // both steps. An update made at the same moment is therefore either among these records or
        // pushed after them, so none is missed.
        for (const Record& record : session.players) {
            if (record.set) {
                _scenes.push(client, handle, sceneId, "player.update",
                             packPlayerRecord(record.userId, record.status, record.data, record.isHost));
            }
        }
        session.connected[client] = handle;
        const std::string user = _userOf(client);
        session.joinedUsers.insert(user);
        if (!session.players.empty() && session.players.front().userId == user) {
            // The calls are moved out under the lock and answered after it is released, because
            // p2pToken locks the same non-recursive mutex. The swap also leaves the list empty, so
            // no call is answered twice.
            waiting.swap(session.waitingForHost);
        }
    }
    // The host is here: the players who asked for their P2P token before it get their answer now.
    for (auto& [call, reply] : waiting) {
        // A call may have ended while it was parked; it gets no answer then.
        if (!reply.ended()) {
            p2pToken(call, reply);
        }
    }
}

// Works for a player whose user has not yet joined; for anyone else, or an unknown scene, it
// returns without logging. Parked calls are sorted into refused or waiting under the lock and
// answered after it.
void GameSessionScenes::withdraw(const std::string& sceneId, const std::string& userId)
{
    std::vector<std::pair<Call, Reply>> waiting, refused;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _sessions.find(sceneId);
        if (found == _sessions.end() || found->second.joinedUsers.count(userId) != 0) {
            return;
        }
        Session& session = found->second;
        const auto player = std::find_if(session.players.begin(), session.players.end(),
                                         [&userId](const Record& record) { return record.userId == userId; });
        if (player == session.players.end()) {
            return;
        }
        // Read before the erase, which invalidates the iterator.
        const bool hosted = player->isHost;
        session.players.erase(player);
        if (session.players.size() < 2) {
            // No pair is left to play: the calls waiting for a host end now, later ones at once.
            session.unpaired = true;
            refused.swap(session.waitingForHost);
        } else if (hosted) {
            // The front player has to be the one promoted, because p2pToken takes players.front()
            // as the host. With players ann, bob and cid, ann's withdrawal makes bob the host. If
            // bob is connected, a parked call of cid then gets a token naming bob's client, and a
            // parked call of bob is answered as host.
            Record& next = session.players.front();
            next.isHost = true;
            // A record that is not set has not been sent to anyone, so there is no old host flag
            // to correct; joined skips such records too.
            if (next.set) {
                pushToConnected(sceneId, session, "player.update",
                                packPlayerRecord(next.userId, next.status, next.data, true));
            }
            // When the new host is not connected yet, the calls stay parked and joined releases
            // them.
            if (clientOf(session, next.userId) != 0) {
                waiting.swap(session.waitingForHost);
            }
        }
    }
    writeEvent("gs-withdrawn", {{"scene", sceneId}, {"user", userId}});
    for (auto& [call, reply] : refused) {
        if (!reply.ended()) {
            reply.error("The host is not connected");
        }
    }
    // The new host is here: the players who asked for their P2P token meanwhile get it now.
    for (auto& [call, reply] : waiting) {
        if (!reply.ended()) {
            p2pToken(call, reply);
        }
    }
}

// Removes a client from the sessions it was in. A negative handle matches whatever handle is
// stored, so it clears the client out of all of them; otherwise the stored handle has to be equal.
// Scene ids are collected under the lock for the callbacks that follow.
void GameSessionScenes::left(int client, int handle)
{
    std::vector<std::string> ended;
    std::vector<std::string> leftScenes;
    std::unique_lock<std::mutex> lock(_mutex);
    for (auto& [sceneId, session] : _sessions) {
        const auto found = session.connected.find(client);
        if (found != session.connected.end() && (handle < 0 || found->second == handle)) {
            session.connected.erase(found);
            leftScenes.push_back(sceneId);
            // The client's parked token calls go with it, so a later host does not cause answers
            // to a client that has left.
            std::erase_if(session.waitingForHost, [client](const auto& waiting) { return waiting.first.client == client; });
            // Over once every player has been in it and the last connection has gone (a player that
            // leaves before the others arrive does not end it).
            bool everyone = true;
            for (const Record& record : session.players) {
                everyone = everyone && session.joinedUsers.count(record.userId) > 0;
            }
            // connected holds every client that joined the scene, spectators included, so a
            // spectator who stays keeps the session from ending. An ended session stays in the map
            // with its records and frames.
            if (session.connected.empty() && everyone) {
                ended.push_back(sceneId);
            }
        }
        // Subscriptions are kept apart from connections and compared by their own handle, so
        // leaving through another handle does not cancel one.
        const auto watching = session.watchers.find(client);
        if (watching != session.watchers.end() && (handle < 0 || watching->second == handle)) {
            session.watchers.erase(watching);
        }
    }
    // The callbacks below run without the lock. The peers hear of the departure first, then the
    // session's end is reported.
    lock.unlock();
    // A match's P2P links end with it, so that the next pairing of the same two links afresh.
    if (_peers.left) {
        for (const std::string& sceneId : leftScenes) {
            _peers.left(client, sceneId);
        }
    }
    if (_ended) {
        for (const std::string& sceneId : ended) {
            _ended(sceneId);
        }
    }
}

// The result tells whether the route belongs here, not whether the message was good: unreadable
// data is logged, changes no session and still returns true. A message without arguments counts as
// ready with empty data.
bool GameSessionScenes::message(const Call& message)
{
    if (message.route != "player.ready") {
        return false;
    }
    std::string data;
    try {
        const auto values = readArguments(message.arguments);
        if (!values.empty()) {
            data = values[0].get().as<std::string>();
        }
    } catch (const std::exception& failure) {
        writeEvent("error", {{"command", "player.ready"}, {"message", failure.what()}});
        return true;
    }
    const std::string user = _userOf(message.client);
    writeEvent("player-ready", {{"client", message.client}, {"scene", message.sceneId}, {"user", user}});
    std::lock_guard<std::mutex> lock(_mutex);
    Session& session = _sessions[message.sceneId];
    // A user who is not yet in the session becomes a player by reporting ready, and its host if
    // there were no players.
    Record& record = recordOf(session, user);
    record.status = 2;
    record.data = data;
    record.set = true;
    // The record goes out before the all-ready check, so clients have the last player's update
    // when "players.allReady" arrives.
    pushToConnected(message.sceneId, session, "player.update",
                    packPlayerRecord(record.userId, record.status, record.data, record.isHost));
    pushAllReadyOnce(message.sceneId, session);
    return true;
}

// Answers with the bytes of the teams option when given, otherwise with a team per player in
// player order. The user ids are copied first so that packing needs no lock.
void GameSessionScenes::teams(const Call& call, Reply reply)
{
    if (_settings.teams) {
        reply.result(*_settings.teams);
        return;
    }
    std::vector<std::string> users;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Record& record : _sessions[call.sceneId].players) {
            users.push_back(record.userId);
        }
    }
    // Team [id, [group [id, {user: [binary, first, second]}, text]]], one per player.
    reply.result(packed([&](auto& packer) {
        packer.pack_array(static_cast<uint32_t>(users.size()));
        for (const std::string& user : users) {
            // msgpack has no closing marks, so each count must match what follows. For user ann
            // this writes ["team-ann", [["group-ann", {"ann": [binary ann, "ann", ""]}, ""]]]: of
            // the two empty texts at the end, the first completes the user's entry and the second
            // the group.
            packer.pack_array(2);
            packer.pack("team-" + user);
            packer.pack_array(1);
            packer.pack_array(3);
            packer.pack("group-" + user);
            packer.pack_map(1);
            packer.pack(user);
            packer.pack_array(3);
            packer.pack_bin(static_cast<uint32_t>(user.size()));
            packer.pack_bin_body(user.data(), static_cast<uint32_t>(user.size()));
            packer.pack(user);
            packer.pack("");
            packer.pack("");
        }
    }));
}

// Looks up a token made by bearerToken. The lookup does not depend on the scene and does not use
// the token up, so it works repeatedly and in any session.
void GameSessionScenes::userFromBearerToken(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty()) {
        throw std::runtime_error("GameSession.GetUserFromBearerToken takes a bearer token");
    }
    const std::string token = values[0].get().as<std::string>();
    std::string user;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _bearerTokens.find(token);
        if (found != _bearerTokens.end()) {
            user = found->second;
        }
    }
    // An empty user can stand for "not found" because bearerToken refuses clients without a user
    // and so stores no empty one.
    if (user.empty()) {
        reply.error("Unknown bearer token");
        return;
    }
    reply.result(packed([&](auto& packer) { packer.pack(user); }));
}

// The first report fixes the session's answer, and later reports get the same bytes. Of the
// argument array just the winner is read. With players ann and bob and winner ann the answer is
// ["ann", 15, "bob", -15, "", ""]; a draw gives ["", 0, "", 0, "", ""].
void GameSessionScenes::postResults(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty() || values[0].get().type != msgpack::type::ARRAY || values[0].get().via.array.size < 1) {
        throw std::runtime_error("gamesession.postresults takes [winner, forfeit, entries]");
    }
    const std::string winner = values[0].get().via.array.ptr[0].as<std::string>();
    std::string loser, firstWinner, score;
    Bytes answer;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        // A draw names no winner: there is no loser either, and no rating changes.
        for (const Record& record : session.players) {
            // The loser is the first player in order who is not the winner; with more than two
            // players the rest are not named.
            if (!winner.empty() && record.userId != winner && loser.empty()) {
                loser = record.userId;
            }
        }
        // The test is whether a report exists, not whether it names someone. A draw stores an
        // empty winner, which still counts as reported, so a win reported after it changes
        // nothing.
        if (!session.reportedWinner) {
            first = true;
            session.reportedWinner = winner;
            const int change = winner.empty() ? 0 : 15;
            session.reportAnswer = packed([&](auto& packer) {
                packer.pack_array(6);
                packer.pack(winner), packer.pack(change), packer.pack(loser), packer.pack(-change), packer.pack(""),
                    packer.pack("");
            });
        }
        firstWinner = *session.reportedWinner;
        answer = session.reportAnswer;
        score = session.score;
    }
    writeEvent("results", {{"client", call.client}, {"scene", call.sceneId}, {"winner", winner}, {"loser", loser}});
    // first was decided under the lock, so of two reports arriving together just one changes the
    // scores. The 15 here has to agree with the change packed into the answer.
    if (first && !winner.empty() && _ratings) {
        _ratings(winner, score, 15);
        if (!loser.empty()) _ratings(loser, score, -15);
    }
    // A report that disagrees is logged, yet its caller still receives the first answer.
    if (!first && winner != firstWinner) {
        writeEvent("results-conflict", {{"client", call.client}, {"scene", call.sceneId}, {"winner", winner},
                                        {"first", firstWinner}});
    }
    reply.result(answer);
}

// 0 means "not connected", so it cannot serve as a client number here. A user connected through
// several clients is found under the lowest number, as the map is ordered by client.
int GameSessionScenes::clientOf(const Session& session, const std::string& userId) const
{
    for (const auto& [client, handle] : session.connected) {
        if (_userOf(client) == userId) {
            return client;
        }
    }
    return 0;
}

// Sorts the caller into host, other player or non-player and answers accordingly. It may run twice
// for one call: if bob asks before the host ann is connected, the call is parked, and when ann
// joins it runs again from the start and answers [token, false, "ann"].
void GameSessionScenes::p2pToken(const Call& call, Reply reply)
{
    const std::string user = _userOf(call.client);
    std::string hostUser, token;
    bool isHost = false, player = false;
    int hostClient = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        if (!session.players.empty()) {
            hostUser = session.players.front().userId;
        }
        for (const Record& record : session.players) {
            player = player || record.userId == user;
        }
        // In an unpaired session nobody counts as host and no host client is found. The remaining
        // player therefore gets an error below instead of waiting for a partner; with P2P off it
        // gets an empty token.
        isHost = player && user == hostUser && !session.unpaired;
        hostClient = session.unpaired ? 0 : clientOf(session, hostUser);
        // A player that comes before the host waits for it: the answer goes out when the host
        // joins (or never, when the caller cancels or leaves first).
        if (player && !isHost && _settings.p2p && hostClient == 0 && _peers.p2pToken && !session.unpaired) {
            session.waitingForHost.emplace_back(call, reply);
            return;
        }
    }
    // Hosts, non-players and callers with P2P switched off skip this block and get the empty
    // token.
    if (player && !isHost && _settings.p2p) {
        if (hostClient == 0 || !_peers.p2pToken) {
            reply.error("The host is not connected");
            return;
        }
        token = _peers.p2pToken(hostClient, call.sceneId);
    }
    // An empty text given with --gs-host-data still replaces the user id, because value_or looks
    // at whether a value was set.
    const std::string hostData = _settings.hostData.value_or(hostUser);
    writeEvent("gs-p2ptoken", {{"client", call.client}, {"scene", call.sceneId}, {"isHost", isHost}});
    reply.result(packed([&](auto& packer) {
        packer.pack_array(3);
        packer.pack(token), packer.pack(isHost), packer.pack(hostData);
    }));
}

// Finds the connected player whose session id bytes equal the argument and makes a token naming
// that client as host. The argument must be msgpack binary of exactly 16 bytes; a text of that
// length is refused.
void GameSessionScenes::createP2PToken(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty() || values[0].get().type != msgpack::type::BIN || values[0].get().via.bin.size != 16) {
        throw std::runtime_error("GameSession.CreateP2PToken takes a 16-byte session id");
    }
    const msgpack::object_bin& bin = values[0].get().via.bin;
    const Bytes wanted(bin.ptr, bin.ptr + bin.size);
    int target = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        for (const auto& [client, handle] : session.connected) {
            // The client's user must have a player record, so the session id of a mere spectator
            // is not found.
            bool isPlayer = false;
            for (const Record& record : session.players) {
                isPlayer = isPlayer || record.userId == _userOf(client);
            }
            if (isPlayer && _peers.sessionBytes && _peers.sessionBytes(client) == wanted) {
                target = client;
            }
        }
    }
    // 0 means that no client matched. A caller that gives its own session id gets the same error.
    if (target == 0 || target == call.client || !_peers.p2pToken) {
        reply.error("No such player");
        return;
    }
    const std::string token = _peers.p2pToken(target, call.sceneId);
    reply.result(packed([&](auto& packer) { packer.pack(token); }));
}

namespace {

// Shared by the live push and getFrames, so a frame looks the same either way. pack_bin writes
// just the length header, so the body that follows must have that same size.
void packFrame(msgpack::packer<msgpack::sbuffer>& packer, int64_t frameType, uint64_t sequence, const Bytes& data,
               const Bytes& origin)
{
    packer.pack_array(4);
    packer.pack(frameType);
    packer.pack(sequence);
    packer.pack_bin(static_cast<uint32_t>(data.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()));
    packer.pack_bin(static_cast<uint32_t>(origin.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(origin.data()), static_cast<uint32_t>(origin.size()));
}

// Text and binary are both reduced to their raw bytes. The distinction is not kept, so frame data
// sent as text comes back from packFrame as binary.
Bytes bytesOf(const msgpack::object& value)
{
    if (value.type == msgpack::type::BIN) {
        return Bytes(value.via.bin.ptr, value.via.bin.ptr + value.via.bin.size);
    }
    if (value.type == msgpack::type::STR) {
        return Bytes(value.via.str.ptr, value.via.str.ptr + value.via.str.size);
    }
    throw std::runtime_error("a frame's data is a string or binary");
}

}  // namespace

// Reads all frames of the call before it stores or pushes any, so one malformed frame makes the
// whole call throw with nothing changed. The payload is packed once, before the lock is taken, and
// reused for all watchers.
void GameSessionScenes::sendFrames(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty() || values[0].get().type != msgpack::type::ARRAY) {
        throw std::runtime_error("Spectate.SendFrames takes an array of [type, sequence, data]");
    }
    std::vector<StoredFrame> frames;
    const Bytes origin = _peers.sessionBytes ? _peers.sessionBytes(call.client) : Bytes();
    const msgpack::object_array& list = values[0].get().via.array;
    for (uint32_t i = 0; i < list.size; ++i) {
        const msgpack::object& frame = list.ptr[i];
        // Elements after the third are ignored.
        if (frame.type != msgpack::type::ARRAY || frame.via.array.size < 3) {
            throw std::runtime_error("Spectate.SendFrames takes an array of [type, sequence, data]");
        }
        frames.push_back({frame.via.array.ptr[0].as<int64_t>(), frame.via.array.ptr[1].as<uint64_t>(),
                          bytesOf(frame.via.array.ptr[2]), origin});
    }
    const Bytes payload = packed([&](auto& packer) {
        packer.pack_array(static_cast<uint32_t>(frames.size()));
        for (const StoredFrame& frame : frames) {
            packFrame(packer, frame.frameType, frame.sequence, frame.data, frame.origin);
        }
    });
    std::size_t stored = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        // The whole call becomes one entry, whatever its number of frames: a call with three
        // frames raises stored by one. getFrames counts in these entries.
        session.frameCalls.push_back(frames);
        stored = session.frameCalls.size();
        for (const auto& [client, handle] : session.watchers) {
            const std::string error = _scenes.push(client, handle, call.sceneId, "Spectate.SendFrames", payload);
            if (!error.empty()) {
                writeEvent("error", {{"command", "Spectate.SendFrames"}, {"message", error}});
            }
        }
    }
    writeEvent("spectate", {{"client", call.client}, {"procedure", "Spectate.SendFrames"},
                            {"frames", static_cast<int>(frames.size())}, {"stored", static_cast<int>(stored)}});
    reply.complete(false);
}

// Any caller in the scene may subscribe, player or not. Subscribing again replaces the handle, so
// frames are not pushed twice.
void GameSessionScenes::subscribeToFrames(const Call& call, Reply reply)
{
    std::size_t stored = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        // Registering and counting under one lock leaves no gap between old and new frames. With 5
        // calls stored the answer is 5: calls 0 to 4 can be fetched with first 0 and count 5, and
        // the next one arrives as a push.
        session.watchers[call.client] = call.handle;
        stored = session.frameCalls.size();
    }
    writeEvent("spectate", {{"client", call.client}, {"procedure", "Spectate.SubscribeToFrames"}, {"frames", 0},
                            {"stored", static_cast<int>(stored)}});
    reply.result(packed([&](auto& packer) { packer.pack(static_cast<uint64_t>(stored)); }));
}

// first and count are in stored calls, not frames. A first at or past the end gives an empty array
// rather than an error.
void GameSessionScenes::getFrames(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.size() < 2) {
        throw std::runtime_error("Spectate.GetFrames takes first and count");
    }
    const uint64_t first = values[0].get().as<uint64_t>();
    const uint64_t count = values[1].get().as<uint64_t>();
    std::vector<std::pair<uint64_t, std::vector<StoredFrame>>> calls;
    std::size_t stored = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const Session& session = _sessions[call.sceneId];
        stored = session.frameCalls.size();
        // index - first cannot wrap, since index starts at first, whereas first + count could with
        // a huge count. With 5 stored calls, first 3 and count 10 give calls 3 and 4.
        for (uint64_t index = first; index < stored && index - first < count; ++index) {
            // Copied under the lock, so that packing can go on while other clients add frames.
            calls.emplace_back(index, session.frameCalls[index]);
        }
    }
    int frames = 0;
    const Bytes payload = packed([&](auto& packer) {
        packer.pack_array(static_cast<uint32_t>(calls.size()));
        for (const auto& [index, list] : calls) {
            packer.pack_array(2);
            packer.pack(index);
            packer.pack_array(static_cast<uint32_t>(list.size()));
            for (const StoredFrame& frame : list) {
                packFrame(packer, frame.frameType, frame.sequence, frame.data, frame.origin);
                ++frames;
            }
        }
    });
    writeEvent("spectate", {{"client", call.client}, {"procedure", "Spectate.GetFrames"}, {"frames", frames},
                            {"stored", static_cast<int>(stored)}});
    reply.result(payload);
}

// Ends the pushes alone: the client stays connected and the stored frames can still be fetched.
// Without a subscription the erase does nothing.
void GameSessionScenes::stopFrames(const Call& call, Reply reply)
{
    std::size_t stored = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Session& session = _sessions[call.sceneId];
        session.watchers.erase(call.client);
        stored = session.frameCalls.size();
    }
    writeEvent("spectate", {{"client", call.client}, {"procedure", "Spectate.Stop"}, {"frames", 0},
                            {"stored", static_cast<int>(stored)}});
    reply.complete(false);
}

// Makes a token without entering a user in the session, so the client that uses it does not become
// a player through this command. The session need not exist yet, but its name needs something
// after the prefix. A further word lands in extra and gives the usage text.
std::string GameSessionScenes::spectatorToken(std::istringstream& in)
{
    std::string sceneId, extra;
    in >> sceneId >> extra;
    if (!plays(sceneId) || sceneId.size() == std::string(prefix).size() || !extra.empty()) {
        return "usage: gs-spectator-token gamesession-NAME";
    }
    writeEvent("gs-spectator-token", {{"scene", sceneId}, {"token", _tokens(sceneId)}});
    return "";
}

std::string GameSessionScenes::bearerToken(std::istringstream& in)
{
    std::string clientText, extra;
    in >> clientText >> extra;
    int client = 0;
    if (!parseClientNumber(clientText, client) || !extra.empty()) {
        return "usage: bearer-token C";
    }
    const std::string user = _userOf(client);
    // Refusing here keeps empty users out of _bearerTokens, which userFromBearerToken relies on.
    if (user.empty()) {
        return "client " + clientText + " is not signed in";
    }
    std::string token;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The counter makes tokens differ even for the same user: "bearer-1-ann", then
        // "bearer-2-ann". Both stay valid, as no entry is removed.
        token = "bearer-" + std::to_string(_nextBearer++) + "-" + user;
        _bearerTokens[token] = user;
    }
    writeEvent("bearer-token", {{"client", client}, {"user", user}, {"token", token}});
    return "";
}

// Creates the session when it does not exist and adds the user, so the order of the commands
// decides who hosts: the first user named does. Repeating it for a user gives another token but no
// second record.
std::string GameSessionScenes::sessionToken(std::istringstream& in)
{
    std::string sceneId, user, extra;
    in >> sceneId >> user >> extra;
    if (!plays(sceneId) || sceneId.size() == std::string(prefix).size() || user.empty() || !extra.empty()) {
        return "usage: gs-token gamesession-NAME USER";
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Entered before the token is logged, so whoever uses the token already finds the user
        // among the players.
        recordOf(_sessions[sceneId], user);
    }
    writeEvent("gs-token", {{"scene", sceneId}, {"user", user}, {"token", _tokens(sceneId)}});
    return "";
}

// Pushes a hand-made record to the connected players. The session must already exist; unlike
// gs-token, this command does not create one.
std::string GameSessionScenes::update(std::istringstream& in)
{
    std::string sceneId, user, statusText, data, host, extra;
    in >> sceneId >> user >> statusText >> data >> host >> extra;
    int32_t status = 0;
    // Words are read in order, so an empty user also covers a missing scene and an empty host
    // covers missing data.
    if (user.empty() || !parseInt32(statusText, status) || host.empty() || !extra.empty() ||
        (host != "true" && host != "false" && host != "1" && host != "0")) {
        return "usage: gs-update S USER STATUS DATA true|false|1|0";
    }
    // Words read from a stream cannot be empty, so "-" stands for empty data.
    if (data == "-") {
        data.clear();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _sessions.find(sceneId);
    if (found == _sessions.end()) {
        return "no session " + sceneId;
    }
    Session& session = found->second;
    // A host flag given as 1 or 0 goes out as an integer, which no reader takes for a boolean.
    const bool asBoolean = host == "true" || host == "false";
    const Bytes payload = asBoolean ? packPlayerRecord(user, status, data, host == "true") : packed([&](auto& packer) {
        packer.pack_array(4);
        packer.pack(user), packer.pack(status), packer.pack(data), packer.pack(std::stoi(host));
    });
    // Records with an integer flag, and those of the user "server", are pushed but not stored, so
    // clients that join later do not get them and "server" does not become a player. A stored
    // status of 2 sends no "players.allReady" by itself; the next "player.ready" checks it.
    // p2pToken goes by the first place in the list, not by the flag set here.
    if (asBoolean && user != "server") {
        Record& record = recordOf(session, user);
        record.status = status;
        record.data = data;
        record.isHost = host == "true";
        record.set = true;
    }
    pushToConnected(sceneId, session, "player.update", payload);
    return "";
}

// Pushes whatever the players' statuses are and as often as asked. allReadySent stays as it was,
// so the automatic push can still follow.
std::string GameSessionScenes::allReady(std::istringstream& in)
{
    std::string sceneId, extra;
    in >> sceneId >> extra;
    if (sceneId.empty() || !extra.empty()) {
        return "usage: gs-allready S";
    }
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _sessions.find(sceneId);
    if (found == _sessions.end()) {
        return "no session " + sceneId;
    }
    pushToConnected(sceneId, found->second, "players.allReady", {});
    return "";
}

}  // namespace testbackend
