// The members' requests on the party scenes: settings and promotion and kicks from the leader
// ("unauthorized" from anyone else), a member's own user data, and the connection knobs
// `party-deny` and `party-delay`. Each accepted change goes out to every connected member with the
// party's next version, as the commands' changes do.
#include <msgpack.hpp>

#include "EventLog.h"
#include "PartyScenes.h"

namespace testbackend {

namespace {

// The single argument of a request, or an error text.
std::optional<msgpack::object_handle> singleArgument(const Call& call, Reply& reply)
{
    // Both failures answer the request here, so an empty result means that the caller must return
    // without answering again.
    try {
        std::vector<msgpack::object_handle> values = readArguments(call.arguments);
        if (values.size() == 1) {
            // The handle is moved out together with the memory behind its object, so the argument
            // stays valid after `values` is destroyed.
            return std::move(values[0]);
        }
        reply.error("expected one argument, got " + std::to_string(values.size()));
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad request: ") + failure.what());
    }
    return std::nullopt;
}

// The single argument of a request as a text, or an error text naming `what` it should be.
std::optional<std::string> textArgument(const Call& call, Reply& reply, const std::string& what)
{
    // singleArgument has already sent its error when this is empty; only a wrong type is reported
    // below.
    std::optional<msgpack::object_handle> argument = singleArgument(call, reply);
    if (!argument) {
        return std::nullopt;
    }
    try {
        // The text is copied out, so it does not depend on the argument, which is destroyed on
        // return.
        return argument->get().as<std::string>();
    } catch (const std::exception& failure) {
        reply.error("Bad " + what + ": " + failure.what());
    }
    return std::nullopt;
}

}  // namespace

// The client is ignored, so a refusal or delay applies to whoever enters the scene. The two tables
// are looked up separately and one scene may have both entries; with neither, the default
// admission is returned.
SceneKind::Admission PartyScenes::admit(int, const std::string& sceneId)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    Admission admission;
    if (const auto denied = _denied.find(sceneId); denied != _denied.end()) {
        admission.refusal = denied->second;
    }
    if (const auto delayed = _delayed.find(sceneId); delayed != _delayed.end()) {
        admission.delay = delayed->second;
    }
    return admission;
}

void PartyScenes::updateSettings(const Call& call, Reply reply)
{
    std::optional<msgpack::object_handle> argument = singleArgument(call, reply);
    if (!argument) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The `true` marks a leader's request: settings, promotion and kicks pass it, user data does
    // not.
    PartyRecord* party = partyOfCall(call, reply, true);
    if (!party) {
        return;
    }
    // Edited as a copy. If the fifth field has the wrong type, the four before it are already
    // assigned, yet the party itself is untouched. The short form also keeps the party's current
    // values for the three fields it does not carry.
    PartyRecord::Settings settings = party->settings;
    std::string form;
    try {
        const msgpack::object& value = argument->get();
        // The type is tested first because `via.array` is valid for an array alone. Sizes 3 and 4
        // are refused, as there is no form between the two.
        if (value.type != msgpack::type::ARRAY || (value.via.array.size != 2 && value.via.array.size != 5)) {
            throw std::runtime_error("the settings are not an array of 2 or 5");
        }
        const msgpack::object* fields = value.via.array.ptr;
        settings.gameFinderName = fields[0].as<std::string>();
        settings.customData = fields[1].as<std::string>();
        form = "short";
        if (value.via.array.size == 5) {
            settings.onlyLeaderCanInvite = fields[2].as<bool>();
            settings.isJoinable = fields[3].as<bool>();
            settings.indexedData = fields[4].as<std::string>();
            form = "long";
        }
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad settings: ") + failure.what());
        return;
    }
    // Counted on from the party's own version, never taken from the request. After a step from 5
    // to 6, a status request that still names 5 is refused as outdated.
    settings.settingsVersion += 1;
    party->settings = settings;
    party->version += 1;
    writeEvent("party-request", {{"party", party->id}, {"client", call.client}, {"route", call.route}, {"form", form}});
    // The sender's answer is issued before the change is pushed to the members.
    reply.complete(false);
    pushSettings(*party, party->version);
}

void PartyScenes::updateUserData(const Call& call, Reply reply)
{
    const std::optional<std::string> dataArgument = textArgument(call, reply, "user data");
    if (!dataArgument) {
        return;
    }
    const std::string data = *dataArgument;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply);
    if (!party) {
        return;
    }
    // The member is found through the calling client's user id and not through the request, so a
    // member can change no one's data but its own.
    const std::string user = userOf(call.client);
    for (PartyRecord::Member& member : party->members) {
        if (member.userId == user) {
            member.userData = data;
            party->version += 1;
            writeEvent("party-request", {{"party", party->id}, {"client", call.client}, {"route", call.route}});
            reply.complete(false);
            push(*party, "party.memberDataUpdated", party->version, packed([&](auto& packer) {
                packer.pack_array(2);
                packer.pack(user);
                packer.pack(data);
            }));
            return;
        }
    }
    // Reached only when no member matched; nothing was changed and no version was used up.
    reply.error("not a member");
}

void PartyScenes::promoteLeader(const Call& call, Reply reply)
{
    const std::optional<std::string> userArgument = textArgument(call, reply, "user id");
    if (!userArgument) {
        return;
    }
    const std::string user = *userArgument;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply, true);
    if (!party) {
        return;
    }
    bool known = false;
    for (const PartyRecord::Member& member : party->members) {
        known = known || member.userId == user;
    }
    // Checked before anything changes, so that leadership cannot pass to a user outside the party.
    if (!known) {
        reply.error("no member '" + user + "'");
        return;
    }
    writeEvent("party-request", {{"party", party->id}, {"client", call.client}, {"route", call.route}});
    reply.complete(false);
    // Promoting the present leader is logged and answered as a success, but it uses no version and
    // sends no push.
    if (user != party->leaderId) {
        party->leaderId = user;
        party->version += 1;
        push(*party, "party.leaderChanged", party->version, packed([&](auto& packer) { packer.pack(user); }));
    }
}

void PartyScenes::kickPlayer(const Call& call, Reply reply)
{
    const std::optional<std::string> userArgument = textArgument(call, reply, "user id");
    if (!userArgument) {
        return;
    }
    const std::string user = *userArgument;
    // Remembers the client and scene handle, so that the scene can be closed after the lock block
    // below has ended.
    std::optional<std::pair<int, int>> kicked;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        PartyRecord* party = partyOfCall(call, reply, true);
        if (!party) {
            return;
        }
        writeEvent("party-request", {{"party", party->id}, {"client", call.client}, {"route", call.route}});
        // Answered before the member is looked for, so a user id that matches no one still gets
        // this answer, and no member is removed.
        reply.complete(false);
        for (std::size_t i = 0; i < party->members.size(); ++i) {
            if (party->members[i].userId == user) {
                // A copy, because the entry is removed on the next line while its client and
                // handle are still needed.
                const PartyRecord::Member gone = party->members[i];
                removeMember(*party, i, 1);
                if (gone.handle >= 0) {
                    kicked = std::make_pair(gone.client, gone.handle);
                }
                // The member list has just changed under the index, so the loop must not go on.
                break;
            }
        }
    }
    // Empty when no member matched or the member had no scene handle; then there is nothing to
    // close.
    if (kicked) {
        const std::string error = _scenes.closeScene(kicked->first, kicked->second, _settings.kickReason);
        if (!error.empty()) {
            writeEvent("error", {{"command", "party.kickplayer"}, {"message", error}});
        }
    }
}

std::string PartyScenes::denyCommand(std::istringstream& in)
{
    std::string id, text;
    in >> id;
    // Takes the rest of the line after the spaces, so the text may hold several words: `party-deny
    // P not today` stores "not today".
    std::getline(in >> std::ws, text);
    if (id.empty() || text.empty()) {
        return "usage: party-deny P TEXT|off";
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Only the exact text "off" lifts the refusal, and lifting one that is not set does no harm.
    // Any other text replaces the one before.
    if (text == "off") {
        _denied.erase(id);
    } else {
        _denied[id] = text;
    }
    return "";
}

std::string PartyScenes::delayCommand(std::istringstream& in)
{
    std::string id, msText, extra;
    in >> id >> msText >> extra;
    int64_t ms = 0;
    // `extra` catches a third word, so `party-delay P 100 200` gets the usage text and changes
    // nothing. The limits passed are 0 and 600000 milliseconds, which is ten minutes.
    if (id.empty() || !parsePartyNumber(msText, 0, 600000, ms) || !extra.empty()) {
        return "usage: party-delay P MS";
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Zero removes the entry, so admit leaves the delay at its default; `party-delay P 1500`
    // stores 1.5 seconds in place of any earlier value.
    if (ms == 0) {
        _delayed.erase(id);
    } else {
        _delayed[id] = std::chrono::milliseconds(ms);
    }
    return "";
}

}  // namespace testbackend
