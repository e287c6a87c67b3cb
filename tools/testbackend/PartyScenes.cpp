/*
 * Holds each party as a record in one map and serves it as a scene whose id is the party id.
 * Client calls, joins and departures reported by the scene side, and text commands all follow much
 * the same path: take the mutex, find the record, change it, raise its version, then push the
 * packed change to the members that have a handle. A party begins in create() with a leader that
 * has no handle yet; joined() fills the handle in or adds a member, and removeMember() erases the
 * record with its last member. Pushing while the mutex is held keeps version numbers and sending
 * order in step, so a new change should raise the version and push under the same lock.
 */
#include "PartyScenes.h"

#include <stdexcept>

#include <cpprest/json.h>
#include <msgpack.hpp>

#include "EventLog.h"
#include "ServerSession.h"

namespace testbackend {

namespace {

// Takes the first buffer by value, so the copy can grow and be returned while the caller's buffers
// stay as they were.
Bytes concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The settings travel as an array without field names, so position alone tells the reader which
// value is which. Adding or moving a field changes the format in full states and in settings
// pushes alike, since both are packed here.
template <class Packer>
void packSettings(Packer& packer, const PartyRecord::Settings& settings)
{
    // The count must equal the number of pack calls below; with a different count the reader would
    // take the values after the settings for part of them, or the reverse.
    packer.pack_array(7);
    packer.pack(settings.gameFinderName);
    packer.pack(settings.customData);
    packer.pack(settings.settingsVersion);
    packer.pack(settings.onlyLeaderCanInvite);
    packer.pack(settings.isJoinable);
    packer.pack(settings.serverData);
    packer.pack(settings.indexedData);
}

// Packs what other members may know of a member. The client number and the handle stay out, as
// they only serve to address calls from this side.
template <class Packer>
void packMember(Packer& packer, const PartyRecord::Member& member)
{
    packer.pack_array(4);
    packer.pack(member.userId);
    packer.pack(member.status);
    packer.pack(member.userData);
    // Session ids are raw bytes, so they go out as msgpack binary rather than as a string. The
    // header announces the length and the body must supply exactly that many bytes, or everything
    // packed afterwards is misread.
    packer.pack_bin(static_cast<uint32_t>(member.sessionId.size()));
    packer.pack_bin_body(reinterpret_cast<const char*>(member.sessionId.data()),
                         static_cast<uint32_t>(member.sessionId.size()));
}

// Reads a decimal and accepts it only within [low, high]. `value` may already be overwritten when
// an out-of-range number returns false, so callers must not use it after a failure.
bool parseInt(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    // Eleven characters hold the longest 32-bit value, "-2147483648", and keep the text far below
    // the point where stoll would overflow.
    if (text.empty() || text.size() > 11) {
        return false;
    }
    std::size_t used = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // stoll stops at the first character that is no digit: "12ab" yields 12 with `used` at 2 of 4
    // characters, and is refused here.
    return used == text.size() && value >= low && value <= high;
}

// Flattens a map for an event line, in key order: {b: 2, a: 1} becomes "a=1;b=2;", and an empty
// map gives an empty text.
std::string pairs(const std::map<std::string, std::string>& map)
{
    std::string text;
    for (const auto& [key, value] : map) {
        text += key + "=" + value + ";";
    }
    return text;
}

}  // namespace

Bytes packPartyState(const PartyRecord& party)
{
    return packed([&](auto& packer) {
        packer.pack_array(4);
        packSettings(packer, party.settings);
        packer.pack(party.leaderId);
        // Members without a handle are packed too, so a leader that has not connected yet already
        // shows in the state. The order is that of the vector, which is join order.
        packer.pack_array(static_cast<uint32_t>(party.members.size()));
        for (const PartyRecord::Member& member : party.members) {
            packMember(packer, member);
        }
        packer.pack(party.version);
    });
}

// The handlers keep a reference to `settings` and write into it when an option is parsed, so that
// object must outlive the returned options. Each returns whether the value was accepted.
std::vector<Option> partyOptions(PartySceneSettings& settings)
{
    return {
        {"--partymanagement-revision", "TEXT", "the management scene's revision (default 2020-05-20.1)",
         [&settings](const std::string& value) { return settings.managementRevision = value, true; }},
        {"--party-revision", "TEXT", "the party scenes' two revision keys (default 2022-06-09.1)",
         [&settings](const std::string& value) { return settings.partyRevision = value, true; }},
        {"--party-first-version", "N", "the version of a new party's state (default 1)",
         [&settings](const std::string& value) {
             int64_t number = 0;
             // The assignment runs only after a successful parse, and the comma operator then
             // yields true. Without it, the valid value 0 would count as a failure, because the
             // assignment itself evaluates to 0.
             return parseInt(value, 0, INT32_MAX, number) && (settings.firstVersion = static_cast<int32_t>(number), true);
         }},
        {"--fail-getpartystate", "N", "the first N full-state requests fail",
         [&settings](const std::string& value) {
             int64_t number = 0;
             return parseInt(value, 0, 1000000, number) && (settings.failGetPartyState = static_cast<int>(number), true);
         }},
        {"--delay-getpartystate", "MS", "full states answered MS later, as they were when asked",
         [&settings](const std::string& value) {
             int64_t number = 0;
             return parseInt(value, 0, 600000, number) && (settings.delayGetPartyStateMs = static_cast<int>(number), true);
         }},
        {"--no-initial-state", nullptr, "a member joining a party scene gets no full state",
         [&settings](const std::string&) { return settings.noInitialState = true, true; }},
        {"--outdated", "N", "the first N member status requests fail party.settingsOutdated",
         [&settings](const std::string& value) {
             int64_t number = 0;
             return parseInt(value, 0, 1000000, number) && (settings.outdatedStatuses = static_cast<int>(number), true);
         }},
        {"--kick-reason", "TEXT", "the reason a kicked member's scene closes with (default party.kicked)",
         [&settings](const std::string& value) { return settings.kickReason = value, true; }},
    };
}

// The counters are read from `_settings`, not from the parameter, which has been moved from by
// then. This relies on `_settings` being declared before them in the class, since members are
// initialised in declaration order.
PartyScenes::PartyScenes(PartySceneSettings settings, BuiltInScenes& scenes, ServerSession& session)
    : _settings(std::move(settings)), _scenes(scenes), _session(session), _failuresLeft(_settings.failGetPartyState), _outdatedLeft(_settings.outdatedStatuses)
{
    // Resolves a name of this service to a scene: a party's name is its scene id, so it maps to
    // itself while the party exists and to nothing afterwards. The callback holds `this`, so this
    // object must live as long as the callback can be called.
    _scenes.addService(serviceType, [this](const std::string& name) -> std::optional<std::string> {
        return exists(name) ? std::optional<std::string>(name) : std::nullopt;
    });
}

std::map<std::string, std::string> PartyScenes::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version},
            {"galewind.party", _settings.partyRevision},
            {"galewind.party.revision", _settings.partyRevision}};
}

// Builds the route table afresh on each call, so a procedure added later appears only in tables
// built after that. The two state routes share one handler and differ in the flag that decides how
// the state travels back.
std::map<std::string, Procedure> PartyScenes::procedures(const std::string&)
{
    PartyScenes* self = this;
    std::map<std::string, Procedure> all = {
        {"party.getpartystate2", [self](const Call& call, Reply reply) { self->getPartyState(call, std::move(reply), true); }},
        {"party.getpartystate", [self](const Call& call, Reply reply) { self->getPartyState(call, std::move(reply), false); }},
        {"Party.CreateInvitationCode", [self](const Call& call, Reply reply) { self->createCode(call, std::move(reply)); }},
        {"Party.CancelInvitationCode", [self](const Call& call, Reply reply) { self->cancelCode(call, std::move(reply)); }},
        {"party.updatepartysettings", [self](const Call& call, Reply reply) { self->updateSettings(call, std::move(reply)); }},
        {"party.updatepartyuserdata", [self](const Call& call, Reply reply) { self->updateUserData(call, std::move(reply)); }},
        {"party.promoteleader", [self](const Call& call, Reply reply) { self->promoteLeader(call, std::move(reply)); }},
        {"party.kickplayer", [self](const Call& call, Reply reply) { self->kickPlayer(call, std::move(reply)); }},
        {"party.sendinvitation", [self](const Call& call, Reply reply) { self->sendInvitation(call, std::move(reply)); }},
        {"party.updategamefinderplayerstatus",
         [self](const Call& call, Reply reply) { self->updateFinderStatus(call, std::move(reply)); }},
        {"JoinGameParty.RequestReservationInCurrentGamesession",
         [self](const Call& call, Reply reply) { self->reservation(call, std::move(reply)); }},
    };
    for (const auto& [route, procedure] : _extraProcedures) {
        // emplace leaves an existing key alone, so an added procedure cannot replace a built-in
        // one of the same route.
        all.emplace(route, procedure);
    }
    return all;
}

void PartyScenes::setUserOf(std::function<std::string(int client)> userOf) { _userOf = std::move(userOf); }

// Falls back to "u" and the client number when no lookup is set or it returns an empty name:
// client 7 becomes "u7". Most callers hold the mutex, so the lookup runs under it.
std::string PartyScenes::userOf(int client) const
{
    const std::string user = _userOf ? _userOf(client) : std::string();
    return user.empty() ? "u" + std::to_string(client) : user;
}

void PartyScenes::addProcedure(const std::string& route, Procedure procedure)
{
    _extraProcedures[route] = std::move(procedure);
}

void PartyScenes::onMemberJoined(MemberJoined joined) { _memberJoined = std::move(joined); }

bool PartyScenes::setServerData(const std::string& partyId, const std::string& key, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(partyId);
    if (!party) {
        return false;
    }
    party->settings.serverData[key] = value;
    // Two counters move together here: settingsVersion counts changes of the settings alone, while
    // the party's version counts every pushed change. Both rise even if the pair already had this
    // value.
    party->settings.settingsVersion += 1;
    party->version += 1;
    pushSettings(*party, party->version);
    return true;
}

// Returns a copy, so the caller can read it without the lock; later changes to the party do not
// show in it.
std::optional<PartyRecord> PartyScenes::snapshot(const std::string& partyId) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto found = _parties.find(partyId);
    return found == _parties.end() ? std::nullopt : std::optional<PartyRecord>(found->second);
}

// The pointer leads into the map and stays good while other parties come and go, but not once this
// party is erased. Hold the mutex for as long as it is used, and look the party up again after
// removeMember().
PartyRecord* PartyScenes::find(const std::string& partyId)
{
    const auto found = _parties.find(partyId);
    return found == _parties.end() ? nullptr : &found->second;
}

PartyRecord* PartyScenes::partyOfCall(const Call& call, Reply& reply, bool leaderOnly)
{
    PartyRecord* party = find(call.sceneId);
    if (!party) {
        reply.error("No party '" + call.sceneId + "'");
        return nullptr;
    }
    // Leadership is compared by user id, not by client number, so it follows the user across its
    // connections.
    if (leaderOnly && party->leaderId != userOf(call.client)) {
        reply.error("unauthorized");
        return nullptr;
    }
    return party;
}

bool PartyScenes::exists(const std::string& partyId) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _parties.count(partyId) != 0;
}

// Records a party with its creator as leader and sole member. Nothing is pushed, because nobody is
// connected to the new scene yet.
std::string PartyScenes::create(int client, PartyRecord::Settings settings)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord party;
    party.id = scenePrefix + std::to_string(_nextParty++);
    party.settings = std::move(settings);
    party.leaderId = userOf(client);
    party.version = _settings.firstVersion;
    // The leader's handle keeps its default of -1; that is how joined() later recognises this
    // entry as the creator's and completes it instead of adding a second one.
    PartyRecord::Member leader;
    leader.userId = party.leaderId;
    leader.sessionId = _session.sessionBytes(client);
    leader.client = client;
    party.members.push_back(leader);
    // Copied first, because the move below empties the record that holds the id.
    const std::string id = party.id;
    _parties[id] = std::move(party);
    _order.push_back(id);
    return id;
}

std::optional<std::string> PartyScenes::partyOfCode(const std::string& code) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (const auto& [id, party] : _parties) {
        // A party without a code stores an empty text, so an empty search would match the first
        // such party if it were not excluded.
        if (!code.empty() && party.code == code) {
            return id;
        }
    }
    return std::nullopt;
}

// Returns the number of all joinable parties next to one page of them. With 5 joinable parties,
// skip 3 and size 10 give a count of 5 and 2 hits; a skip past the end gives the count and no
// hits.
std::pair<uint32_t, std::vector<std::pair<std::string, PartyRecord::Settings>>> PartyScenes::search(uint32_t skip,
                                                                                                    uint32_t size) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    std::vector<std::pair<std::string, PartyRecord::Settings>> joinable;
    for (const std::string& id : _order) {
        const auto found = _parties.find(id);
        // `_order` keeps the ids of parties that are gone, so each id has to be looked up again
        // and may find nothing.
        if (found != _parties.end() && found->second.settings.isJoinable) {
            joinable.emplace_back(id, found->second.settings);
        }
    }
    const uint32_t count = static_cast<uint32_t>(joinable.size());
    std::vector<std::pair<std::string, PartyRecord::Settings>> hits;
    for (uint64_t i = skip; i < joinable.size() && hits.size() < size; ++i) {
        hits.push_back(joinable[i]);
    }
    return {count, hits};
}

void PartyScenes::push(PartyRecord& party, const std::string& route, int32_t version, const Bytes& payload,
                       const std::string& except)
{
    // The version and the payload are two msgpack values back to back, not an array of two. They
    // are packed once and sent alike to each recipient.
    const Bytes arguments = concat(packed([version](auto& packer) { packer.pack(version); }), payload);
    for (const PartyRecord::Member& member : party.members) {
        // A negative handle means there is no confirmed connection to call. The exception goes by
        // user id, so it covers each connection of that user; the default empty text leaves nobody
        // out.
        if (member.handle >= 0 && member.userId != except) {
            _scenes.callClient(member.client, member.handle, route, arguments);
        }
    }
}

// The version is a parameter rather than read from the party, because the fault command sends
// settings under numbers that differ from the record's.
void PartyScenes::pushSettings(PartyRecord& party, int32_t version)
{
    push(party, "party.settingsUpdated", version, packed([&](auto& packer) { packSettings(packer, party.settings); }));
}

void PartyScenes::sendState(int client, int handle, const Bytes& state)
{
    _scenes.callClient(client, handle, "party.getPartyStateResponse", state);
}

// Called when a client's connection to a party scene is confirmed. Either completes the entry made
// by create(), which changes neither members nor version, or adds a member and announces it to the
// others. The full state goes out last, ahead of the callback.
void PartyScenes::joined(int client, int handle, const std::string& sceneId)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(sceneId);
    if (!party) {
        return;
    }
    const std::string user = userOf(client);
    PartyRecord::Member* member = nullptr;
    for (PartyRecord::Member& candidate : party->members) {
        // Matches only an entry still without a handle, so a user that connects a second time gets
        // an entry of its own.
        member = candidate.userId == user && candidate.handle < 0 ? &candidate : member;
    }
    if (member) {
        // The creator, a member since the creation.
        member->client = client;
        member->handle = handle;
    } else {
        PartyRecord::Member added;
        added.userId = user;
        added.sessionId = _session.sessionBytes(client);
        added.client = client;
        added.handle = handle;
        party->members.push_back(added);
        // Raised before the state is packed below, so the newcomer's state already includes its
        // own arrival. If a second member joins at version 1, the others get the push with version
        // 2 and the newcomer's state also says 2; the next change then follows on for both.
        party->version += 1;
        push(*party, "party.memberConnected", party->version, packed([&](auto& packer) { packMember(packer, added); }),
             user);
    }
    if (!_settings.noInitialState) {
        sendState(client, handle, packPartyState(*party));
    }
    // Runs with the mutex held. Because the mutex is recursive, the callback may call back into
    // this object on the same thread, for instance to setServerData().
    if (_memberJoined) {
        _memberJoined(party->id, client, handle, member != nullptr);
    }
}

// May erase the party itself, after which `party` is a dangling reference. Callers must not touch
// it afterwards without a new find().
void PartyScenes::removeMember(PartyRecord& party, std::size_t index, int32_t reason)
{
    // A copy, since the erase below shifts the later members into this slot while the user id is
    // still needed for the leader check.
    const PartyRecord::Member gone = party.members[index];
    party.version += 1;
    // Goes out before the erase, so a removed member that still has a handle is called as well and
    // learns the reason.
    push(party, "party.memberDisconnected", party.version, packed([&](auto& packer) {
        packer.pack_array(2);
        packer.pack(gone.userId);
        packer.pack(reason);
    }));
    party.members.erase(party.members.begin() + static_cast<std::ptrdiff_t>(index));
    if (party.members.empty()) {
        // The id is stored inside the record being erased, so the key passed to erase must be a
        // copy.
        const std::string id = party.id;
        _parties.erase(id);
        return;
    }
    // A leader's departure takes two versions: at version 5 the disconnection goes out as 6 and
    // the change of leader as 7. The successor is the front of the vector, the longest-standing
    // member left.
    if (gone.userId == party.leaderId) {
        party.leaderId = party.members.front().userId;
        party.version += 1;
        push(party, "party.leaderChanged", party.version, packed([&](auto& packer) { packer.pack(party.leaderId); }));
    }
}

// Removes the client's entries from all parties, as the scene is not named. A negative handle
// stands for every connection of the client and also matches a creator's entry that never got one;
// otherwise only the entry with that handle goes.
void PartyScenes::left(int client, int handle)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The ids are collected beforehand because removeMember() can erase from the map, which would
    // break an iteration over it.
    std::vector<std::string> ids;
    for (const auto& [id, party] : _parties) {
        ids.push_back(id);
    }
    for (const std::string& id : ids) {
        // Starts over after each removal, since indexes shift and the party may be gone. The loop
        // ends when no entry matches or when find() returns null for an erased party.
        for (PartyRecord* party = find(id); party;) {
            std::size_t index = party->members.size();
            for (std::size_t i = 0; i < party->members.size(); ++i) {
                const PartyRecord::Member& member = party->members[i];
                if (member.client == client && (handle < 0 || member.handle == handle)) {
                    index = i;
                    break;
                }
            }
            if (index == party->members.size()) {
                break;
            }
            removeMember(*party, index, 0);
            party = find(id);
        }
    }
}

// Answers with the full state in one of two ways: inside the reply when `inline_` is set, or as an
// empty completion followed by a separate call to the member's state procedure.
void PartyScenes::getPartyState(const Call& call, Reply reply, bool inline_)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply);
    if (!party) {
        return;
    }
    // One counter serves all parties and both routes. A call for a party that does not exist was
    // answered above and uses up none of it.
    if (_failuresLeft > 0) {
        --_failuresLeft;
        reply.error("party.stateUnavailable");
        return;
    }
    // Packed now, not when the answer leaves. With a delay, a state taken at version 4 can
    // therefore arrive after the push of version 5.
    const Bytes state = packPartyState(*party);
    // Copied out of `call`, as a delayed answer runs after this method has returned and must not
    // rely on that reference.
    const int client = call.client;
    const int handle = call.handle;
    auto answer = [this, reply, state, inline_, client, handle]() mutable {
        if (inline_) {
            reply.result(state);
        } else {
            reply.complete(false);
            sendState(client, handle, state);
        }
    };
    if (_settings.delayGetPartyStateMs > 0) {
        _scenes.later(std::chrono::milliseconds(_settings.delayGetPartyStateMs), answer);
    } else {
        answer();
    }
}

// Gives the party a fresh code; an earlier one stops working, as only the latest is stored. The
// counter starts at 1, so the first code is 100001; after 999999 the remainder becomes 0 and the
// next is 100000. The version stays as it is, because the code is not part of the packed state.
void PartyScenes::createCode(const Call& call, Reply reply)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply);
    if (!party) {
        return;
    }
    // Six digits, as a player types a code on the game's code page.
    party->code = std::to_string(kFirstCode + _nextCode++ % kCodes);
    writeEvent("party-code", {{"party", party->id}, {"client", call.client}, {"code", party->code}});
    reply.result(packed([&](auto& packer) { packer.pack(party->code); }));
}

// Only the leader may cancel. Clearing the text is enough for partyOfCode() to stop finding the
// party, and a party without a code gets the same successful answer.
void PartyScenes::cancelCode(const Call& call, Reply reply)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply, true);
    if (!party) {
        return;
    }
    party->code.clear();
    writeEvent("party-code", {{"party", party->id}, {"client", call.client}, {"code", ""}});
    reply.complete(false);
}

std::vector<std::pair<const char*, std::function<std::string(std::istringstream&)>>> PartyScenes::commands()
{
    using Handler = std::string (PartyScenes::*)(std::istringstream&);
    const std::pair<const char*, Handler> table[] = {
        {"party-state", &PartyScenes::stateCommand},     {"party-settings", &PartyScenes::settingsCommand},
        {"party-data", &PartyScenes::dataCommand},       {"party-status", &PartyScenes::statusCommand},
        {"party-leader", &PartyScenes::leaderCommand},   {"party-remove", &PartyScenes::removeCommand},
        {"party-fault", &PartyScenes::faultCommand},     {"party-push", &PartyScenes::pushCommand},
        {"party-swell", &PartyScenes::swellCommand},
        {"party-deny", &PartyScenes::denyCommand},       {"party-delay", &PartyScenes::delayCommand},
        {"invite-drop", &PartyScenes::inviteDropCommand},
    };
    std::vector<std::pair<const char*, std::function<std::string(std::istringstream&)>>> commands;
    for (const auto& [verb, handler] : table) {
        // A structured binding cannot be captured directly before C++20, hence the init-capture
        // that copies the member pointer. The verbs are string literals, so their pointers outlast
        // the local table.
        commands.emplace_back(verb, [this, handler = handler](std::istringstream& in) { return (this->*handler)(in); });
    }
    return commands;
}

std::string PartyScenes::stateCommand(std::istringstream& in)
{
    std::string id, extra;
    in >> id >> extra;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    // `extra` catches a surplus word. The commands share this pattern: one test covers a missing
    // party and bad arguments, and the pointer then picks the text, so a missing party is reported
    // first.
    if (!party || !extra.empty()) {
        return party ? "usage: party-state P" : "no party '" + id + "'";
    }
    std::string members;
    for (const PartyRecord::Member& member : party->members) {
        members += member.userId + "," + std::to_string(member.status) + "," +
                   hexBytes(reinterpret_cast<const uint8_t*>(member.userData.data()), member.userData.size()) + "," +
                   hexBytes(member.sessionId.data(), member.sessionId.size()) + ";";
    }
    const PartyRecord::Settings& settings = party->settings;
    writeEvent("party-state", {{"party", party->id},
                               {"version", party->version},
                               {"leader", party->leaderId},
                               {"gameFinderName", settings.gameFinderName},
                               {"customData", settings.customData},
                               {"settingsVersion", settings.settingsVersion},
                               {"onlyLeaderCanInvite", settings.onlyLeaderCanInvite ? 1 : 0},
                               {"isJoinable", settings.isJoinable ? 1 : 0},
                               {"serverData", pairs(settings.serverData)},
                               {"indexedData", settings.indexedData},
                               {"members", members},
                               {"code", party->code}});
    return "";
}

std::string PartyScenes::settingsCommand(std::istringstream& in)
{
    std::string id, json;
    in >> id;
    // Takes the rest of the line, so the JSON may contain spaces.
    std::getline(in >> std::ws, json);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party) {
        return "no party '" + id + "'";
    }
    // The fields are applied to a copy, so an unknown key or a value of the wrong type halfway
    // through returns an error and leaves the party untouched.
    PartyRecord::Settings settings = party->settings;
    bool versioned = false;
    try {
        const web::json::value value = web::json::value::parse(json);
        for (const auto& [key, field] : value.as_object()) {
            if (key == "gameFinderName") settings.gameFinderName = field.as_string();
            else if (key == "customData") settings.customData = field.as_string();
            else if (key == "indexedData") settings.indexedData = field.as_string();
            else if (key == "onlyLeaderCanInvite") settings.onlyLeaderCanInvite = field.as_bool();
            else if (key == "isJoinable") settings.isJoinable = field.as_bool();
            else if (key == "settingsVersion") settings.settingsVersion = field.as_integer(), versioned = true;
            else if (key == "serverData") {
                // A given serverData object replaces the whole map; pairs it does not name are
                // dropped.
                settings.serverData.clear();
                for (const auto& [name, text] : field.as_object()) {
                    settings.serverData[name] = text.as_string();
                }
            } else {
                return "unknown settings key '" + key + "'";
            }
        }
    } catch (const std::exception& failure) {
        return std::string("usage: party-settings P JSON (") + failure.what() + ")";
    }
    // An explicit settingsVersion is kept as given, even if lower than before. Otherwise it rises
    // by one, also for an empty object; the party's own version rises in both cases.
    if (!versioned) {
        settings.settingsVersion += 1;
    }
    party->settings = settings;
    party->version += 1;
    pushSettings(*party, party->version);
    return "";
}

std::string PartyScenes::dataCommand(std::istringstream& in)
{
    std::string id, user, text;
    in >> id >> user;
    std::getline(in >> std::ws, text);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || user.empty()) {
        return party ? "usage: party-data P USER TEXT" : "no party '" + id + "'";
    }
    // Changes the first entry of that user and tells all connected members, the user included.
    // With no text after the user, the data becomes empty.
    for (PartyRecord::Member& member : party->members) {
        if (member.userId == user) {
            member.userData = text;
            party->version += 1;
            push(*party, "party.memberDataUpdated", party->version, packed([&](auto& packer) {
                packer.pack_array(2);
                packer.pack(user);
                packer.pack(text);
            }));
            return "";
        }
    }
    return "no member '" + user + "' in '" + id + "'";
}

std::string PartyScenes::statusCommand(std::istringstream& in)
{
    std::string id;
    in >> id;
    std::vector<std::pair<std::string, int32_t>> statuses;
    // Reads pairs until the line ends; a user without a number after it is a usage error. All of
    // this happens before the lock is taken or anything is changed.
    for (std::string user, statusText; in >> user;) {
        int64_t status = 0;
        if (!(in >> statusText) || !parseInt(statusText, INT32_MIN, INT32_MAX, status)) {
            return "usage: party-status P USER S [USER S...]";
        }
        statuses.emplace_back(user, static_cast<int32_t>(status));
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || statuses.empty()) {
        return party ? "usage: party-status P USER S [USER S...]" : "no party '" + id + "'";
    }
    // Checks all users before the first change, so one unknown name leaves every status as it was.
    for (const auto& [user, status] : statuses) {
        bool known = false;
        for (const PartyRecord::Member& member : party->members) {
            known = known || member.userId == user;
        }
        if (!known) {
            return "no member '" + user + "' in '" + id + "'";
        }
    }
    for (const auto& [user, status] : statuses) {
        for (PartyRecord::Member& member : party->members) {
            if (member.userId == user) {
                member.status = status;
            }
        }
    }
    // The whole list counts as one change: two users set at version 4 give a single push with
    // version 5 and two [user, status] pairs.
    party->version += 1;
    push(*party, "party.memberStatusUpdated", party->version, packed([&](auto& packer) {
        packer.pack_array(static_cast<uint32_t>(statuses.size()));
        for (const auto& [user, status] : statuses) {
            packer.pack_array(2);
            packer.pack(user);
            packer.pack(status);
        }
    }));
    return "";
}

std::string PartyScenes::leaderCommand(std::istringstream& in)
{
    std::string id, user, extra;
    in >> id >> user >> extra;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || user.empty() || !extra.empty()) {
        return party ? "usage: party-leader P USER" : "no party '" + id + "'";
    }
    party->leaderId = user;
    party->version += 1;
    // No one is left out of this push, so the old and the new leader hear of it too, even when the
    // user already led the party.
    push(*party, "party.leaderChanged", party->version, packed([&](auto& packer) { packer.pack(user); }));
    return "";
}

std::string PartyScenes::removeCommand(std::istringstream& in)
{
    std::string id, user, reasonText, extra;
    in >> id >> user >> reasonText >> extra;
    int64_t reason = 0;
    // Carries the connection to close out of the locked block. It stays empty unless the reason is
    // 1 and the member has a handle; other reasons remove the member but leave its connection
    // open.
    std::optional<std::pair<int, int>> kicked;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        PartyRecord* party = find(id);
        if (!party || user.empty() || !parseInt(reasonText, INT32_MIN, INT32_MAX, reason) || !extra.empty()) {
            return party ? "usage: party-remove P USER R" : "no party '" + id + "'";
        }
        std::size_t index = party->members.size();
        for (std::size_t i = 0; i < party->members.size(); ++i) {
            // Keeps the first match: once `index` differs from the member count, later entries of
            // the same user no longer change it.
            index = party->members[i].userId == user && index == party->members.size() ? i : index;
        }
        if (index == party->members.size()) {
            return "no member '" + user + "' in '" + id + "'";
        }
        // Copied before the removal, which erases the entry and may take the whole party with it.
        const PartyRecord::Member gone = party->members[index];
        removeMember(*party, index, static_cast<int32_t>(reason));
        if (reason == 1 && gone.handle >= 0) {
            kicked = std::make_pair(gone.client, gone.handle);
        }
    }
    // Outside the lock: the scene side tells every kind of the departure.
    return kicked ? _scenes.closeScene(kicked->first, kicked->second, _settings.kickReason) : "";
}

// Sends settings pushes whose version order is broken on purpose. Starting from version 5, "gap"
// sends 7 and skips 6, "duplicate" sends 6 twice, "stale" sends the change recorded as 6 under the
// number 4, and "reorder" sends 7 before 6.
std::string PartyScenes::faultCommand(std::istringstream& in)
{
    std::string id, kind, extra;
    in >> id >> kind >> extra;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || !extra.empty() || (kind != "gap" && kind != "duplicate" && kind != "stale" && kind != "reorder")) {
        return party ? "usage: party-fault P gap|duplicate|stale|reorder" : "no party '" + id + "'";
    }
    // Each fault is a settings change (custom data "fault-<kind>-<version>") sent out of turn.
    const auto change = [party, &kind]() {
        party->version += 1;
        party->settings.settingsVersion += 1;
        party->settings.customData = "fault-" + kind + "-" + std::to_string(party->version);
    };
    if (kind == "gap") {
        party->version += 1;  // a version that never goes out
        change();
        pushSettings(*party, party->version);
    } else if (kind == "duplicate") {
        change();
        pushSettings(*party, party->version);
        pushSettings(*party, party->version);
    } else if (kind == "stale") {
        change();
        // Only the sent number is lowered; the record keeps the new version, so a later full state
        // shows the change under its real number.
        pushSettings(*party, party->version - 2);
    } else {
        change();
        const int32_t first = party->version;
        // Packed before the second change, because pushSettings() packs the settings as they are
        // at that moment and the late push must carry the older ones.
        const Bytes firstSettings = packed([&](auto& packer) { packSettings(packer, party->settings); });
        change();
        pushSettings(*party, party->version);
        push(*party, "party.settingsUpdated", first, firstSettings);
    }
    return "";
}

std::string PartyScenes::pushCommand(std::istringstream& in)
{
    std::string id, route, versionText, hex, extra;
    in >> id >> route >> versionText >> hex >> extra;
    int64_t version = 0;
    Bytes payload;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || route.empty() || !parseInt(versionText, INT32_MIN, INT32_MAX, version) ||
        !parseHexText(hex, payload) || !extra.empty()) {
        return party ? "usage: party-push P PROC VERSION HEX" : "no party '" + id + "'";
    }
    // The route, version and payload go out as typed, and the record is left alone: its version
    // does not move, so the next real change is numbered as if this push had not happened.
    push(*party, route, static_cast<int32_t>(version), payload);
    return "";
}

std::string PartyScenes::swellCommand(std::istringstream& in)
{
    std::string id, countText, extra;
    in >> id >> countText >> extra;
    int64_t count = 0;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(id);
    if (!party || !parseInt(countText, 0, 1000000, count) || !extra.empty()) {
        return party ? "usage: party-swell P N" : "no party '" + id + "'";
    }
    // The invented members go into a copy, so the party itself stays as it is. Connected members
    // receive a full state with the current version but `count` entries more; a count of 0 sends
    // the plain state.
    PartyRecord swollen = *party;
    for (int64_t i = 0; i < count; ++i) {
        PartyRecord::Member member;
        member.userId = "swell-" + std::to_string(i);
        member.sessionId = Bytes(16, 0);
        swollen.members.push_back(std::move(member));
    }
    const Bytes state = packPartyState(swollen);
    for (const PartyRecord::Member& member : party->members) {
        if (member.handle >= 0) {
            sendState(member.client, member.handle, state);
        }
    }
    return "";
}

}  // namespace testbackend

namespace testbackend {

// Makes parseInt(), which is local to this source file, available to others under the name
// declared in the header.
bool parsePartyNumber(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    return parseInt(text, low, high, value);
}

}  // namespace testbackend
