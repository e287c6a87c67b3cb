/*
 * Answers profile calls by laying changes held in memory over the users' own documents. Every
 * procedure enters through handle(), which logs the call, chooses the work by route and turns
 * exceptions into an error reply. Reads go through partsOf(), which merges a user's document with
 * the deleted parts, custom parts and scores; updates only touch those collections and never the
 * document. One non-recursive mutex guards them, and partsOf() and nameOf() lock it themselves, so
 * neither may be called with it held.
 */
#include "ProfilesScene.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "JsonData.h"

namespace testbackend {

namespace {

// Throws msgpack's type error unless the value is an array of texts; handle() reports that as bad
// arguments.
std::vector<std::string> textList(const msgpack::object& value)
{
    return value.as<std::vector<std::string>>();
}

}  // namespace

ProfilesScene::ProfilesScene(const UsersFile& users, UserOfClient userOf, ClientOfSession clientOf)
    : _users(users), _userOf(std::move(userOf)), _clientOf(std::move(clientOf))
{
}

// The argument is ignored, so every request for this service gets the same scene.
void ProfilesScene::addTo(BuiltInScenes& scenes)
{
    scenes.addService("galewind.profiles", [](const std::string&) { return std::string(sceneId); });
}

std::map<std::string, std::string> ProfilesScene::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.profiles", "1"}};
}

// All routes share one handler, and handle() tells them apart by name. A route added here also
// needs a branch there, or its calls get no reply. The handler keeps a plain pointer, so this
// object must outlive the returned procedures.
std::map<std::string, Procedure> ProfilesScene::procedures(const std::string&)
{
    ProfilesScene* self = this;
    const Procedure handler = [self](const Call& call, Reply reply) { self->handle(call, std::move(reply)); };
    return {
        {"Profile.GetProfiles", handler},           {"Profile.GetProfilesBySessionIds", handler},
        {"Profile.QueryProfiles", handler},         {"Profile.UpdateUserHandle", handler},
        {"Profile.UpdateCustomProfilePart", handler}, {"Profile.DeleteCustomProfilePart", handler},
    };
}

// Stored and later read without the mutex, so it has to be set before other threads use the scene.
void ProfilesScene::setMadeUsers(std::function<std::optional<KnownUser>(const std::string& userId)> madeUser)
{
    _madeUser = std::move(madeUser);
}

// Gives nothing only for a user that neither the users file nor _madeUser knows. A known user
// without a profile object still gets a result, which may be empty.
std::optional<ProfilesScene::Parts> ProfilesScene::partsOf(const std::string& userId) const
{
    std::optional<KnownUser> user = _users.byId(userId);
    if (!user && _madeUser) {
        user = _madeUser(userId);
    }
    if (!user) {
        return std::nullopt;
    }
    Parts parts;
    if (user->document.has_field("profile") && user->document.at("profile").is_object()) {
        for (const auto& [name, value] : user->document.at("profile").as_object()) {
            parts[name] = jsonText(value);
        }
    }
    // Taken only after the user lookups, so _madeUser is not called with the mutex held.
    std::lock_guard<std::mutex> lock(_mutex);
    // The order of the three steps decides which wins: deletions hide parts of the document,
    // custom parts replace or add to what is left, and changed scores go on top.
    if (auto deleted = _deletedParts.find(userId); deleted != _deletedParts.end()) {
        for (const std::string& name : deleted->second) {
            parts.erase(name);
        }
    }
    if (auto custom = _customParts.find(userId); custom != _customParts.end()) {
        for (const auto& [name, value] : custom->second) {
            parts[name] = value;
        }
    }
    // Scores are merged into the part instead of replacing it. With a part {"a":1,"b":2} and a
    // changed score a of 5, the result is {"a":5,"b":2}. A deleted part comes back with just the
    // changed scores.
    if (auto changed = _scores.find(userId); changed != _scores.end()) {
        web::json::value stats = web::json::value::object();
        if (auto part = parts.find("mf2stats"); part != parts.end()) {
            try {
                stats = web::json::value::parse(part->second);
            } catch (const std::exception&) {
            }
            // A custom part is stored as hex text and so need not parse to an object; the scores
            // then start from an empty one, as adding members needs an object.
            if (!stats.is_object()) stats = web::json::value::object();
        }
        for (const auto& [name, value] : changed->second) stats[name] = web::json::value::number(value);
        parts["mf2stats"] = jsonText(stats);
    }
    return parts;
}

namespace {

// A member of a part's JSON object, or null when the part or the member is missing or unreadable.
web::json::value memberOf(const std::map<std::string, std::string>& parts, const std::string& part,
                          const std::string& member)
{
    const auto found = parts.find(part);
    if (found == parts.end()) return web::json::value::null();
    try {
        const web::json::value document = web::json::value::parse(found->second);
        if (document.is_object() && document.has_field(member)) return document.at(member);
    } catch (const std::exception&) {
    }
    return web::json::value::null();
}

}  // namespace

// An unknown user, a missing part and a member that is not an integer all count as 0.
int ProfilesScene::score(const std::string& userId, const std::string& name) const
{
    const std::optional<Parts> parts = partsOf(userId);
    if (!parts) return 0;
    const web::json::value value = memberOf(*parts, "mf2stats", name);
    return value.is_integer() ? value.as_integer() : 0;
}

// Prefers a non-empty displayName in the "user" part, then the assigned handle or the user's name
// from nameOf(), and last the id itself, so an unknown user still gets a text.
std::string ProfilesScene::displayName(const std::string& userId) const
{
    const std::optional<Parts> parts = partsOf(userId);
    const web::json::value name = parts ? memberOf(*parts, "user", "displayName") : web::json::value::null();
    if (name.is_string() && !name.as_string().empty()) return name.as_string();
    std::optional<KnownUser> user = _users.byId(userId);
    if (!user && _madeUser) user = _madeUser(userId);
    return user ? nameOf(*user) : userId;
}

// Stores the new total, not the delta, so from then on it overrides the value in the document.
// Totals stop at zero: a score of 3 with delta -5 becomes 0.
int ProfilesScene::addToScore(const std::string& userId, const std::string& name, int delta)
{
    // A user plays one game at a time and only its first report changes scores: the read and the
    // write need no common lock.
    const int now = std::max(0, score(userId, name) + delta);
    // Locked only now because score() takes the same mutex through partsOf().
    std::lock_guard<std::mutex> lock(_mutex);
    _scores[userId][name] = now;
    return now;
}

// An assigned handle hides the name from the users file. Takes the mutex, so the caller must not
// hold it.
std::string ProfilesScene::nameOf(const KnownUser& user) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto handle = _handles.find(user.id);
    return handle == _handles.end() ? user.name : handle->second;
}

// Packs a map from each key to an array holding one map of part name to text. The key is whatever
// the caller asked by, a user id or a session. Ids that were not found are simply absent, and with
// none found the reply is an empty map.
void ProfilesScene::answer(Reply& reply, const std::map<std::string, Parts>& profiles) const
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(static_cast<uint32_t>(profiles.size()));
    for (const auto& [key, parts] : profiles) {
        packer.pack(key);
        packer.pack_array(1);
        packer.pack(parts);
    }
    reply.result(Bytes(buffer.data(), buffer.data() + buffer.size()));
}

// Arguments are converted as each branch needs them, and a missing or mistyped one throws to the
// catch at the end, so the client gets an error instead of silence.
void ProfilesScene::handle(const Call& call, Reply reply)
{
    writeEvent("profile", {{"client", call.client}, {"procedure", call.route},
                           {"bytes", hexBytes(call.arguments.data(), call.arguments.size())}});
    try {
        // Handled before readArguments, since the raw bytes at the end of this call need not be
        // msgpack.
        if (call.route == "Profile.UpdateCustomProfilePart") {
            updatePart(call, reply);
            return;
        }
        const auto values = readArguments(call.arguments);
        // Returns a reference into values, which must live as long as the result is used. The
        // message counts from one, so a missing argument(0) is reported as argument 1.
        auto argument = [&](std::size_t i) -> const msgpack::object& {
            if (i >= values.size()) {
                throw std::runtime_error("missing argument " + std::to_string(i + 1));
            }
            return values[i].get();
        };
        const std::optional<std::string> caller = _userOf(call.client);
        if (call.route == "Profile.GetProfiles") {
            std::map<std::string, Parts> found;
            for (const std::string& id : textList(argument(0))) {
                if (auto parts = partsOf(id)) {
                    found[id] = *parts;
                }
            }
            answer(reply, found);
        } else if (call.route == "Profile.GetProfilesBySessionIds") {
            std::map<std::string, Parts> found;
            for (const std::string& session : textList(argument(0))) {
                // Goes from session to client to signed-in user; a session that fails at any step
                // is left out of the reply.
                const std::optional<int> client = _clientOf(session);
                const std::optional<std::string> user = client ? _userOf(*client) : std::nullopt;
                if (auto parts = user ? partsOf(*user) : std::nullopt) {
                    found[session] = *parts;
                }
            }
            answer(reply, found);
        } else if (call.route == "Profile.QueryProfiles") {
            const std::string text = argument(0).as<std::string>();
            const int64_t start = argument(1).as<int64_t>();
            const int64_t count = argument(2).as<int64_t>();
            std::map<std::string, Parts> found;
            int64_t index = 0;
            for (const KnownUser& user : _users.users()) {
                // Searching backwards from position 0 can match only there, so this is a prefix
                // test, and an empty text matches every user. It compares the assigned handle
                // where there is one.
                if (nameOf(user).rfind(text, 0) != 0) {
                    continue;
                }
                // index counts matching users only. Start 1 with count 2 takes the second and
                // third match.
                if (index >= start && index < start + count) {
                    // Dereferenced without a check, which relies on byId() finding each user that
                    // users() lists.
                    found[user.id] = *partsOf(user.id);
                }
                ++index;
            }
            answer(reply, found);
        } else if (call.route == "Profile.UpdateUserHandle") {
            const std::string requested = argument(0).as<std::string>();
            if (!caller) {
                reply.error("Not signed in");
                return;
            }
            std::string assigned;
            {
                // Covers both the counter and the handle, so two calls at once cannot draw the
                // same number. The reply is sent after the lock is released.
                std::lock_guard<std::mutex> lock(_mutex);
                char digits[8];
                // The remainder keeps the number to four digits, which fits the buffer. A request
                // for "kit" with the counter at 12 gives "kit#0012", and after 9999 the digits
                // start again at 0000.
                std::snprintf(digits, sizeof digits, "%04d", _nextHandleNumber++ % 10000);
                assigned = requested + "#" + digits;
                _handles[*caller] = assigned;
            }
            msgpack::sbuffer buffer;
            msgpack::pack(buffer, assigned);
            reply.result(Bytes(buffer.data(), buffer.data() + buffer.size()));
        } else if (call.route == "Profile.DeleteCustomProfilePart") {
            const std::string part = argument(0).as<std::string>();
            if (!caller) {
                reply.error("Not signed in");
                return;
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Both steps are needed: without the erase the custom value would still show, and
                // without the deletion mark below the document's own part would appear again.
                _customParts[*caller].erase(part);
                _deletedParts[*caller].insert(part);
            }
            reply.complete(false);
        }
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad arguments: ") + failure.what());
    }
}

// Exceptions from the unpacking are left to the catch in handle(), which calls this. Nothing is
// stored until both texts are read and the caller is known.
void ProfilesScene::updatePart(const Call& call, Reply& reply)
{
    // Two texts, then the part's bytes as the client wrote them (not necessarily msgpack).
    const char* data = reinterpret_cast<const char*>(call.arguments.data());
    // Each unpack moves offset past the value it read, so after the two texts it marks where the
    // raw bytes begin. For A1 61 A1 62 FF 00 the part is "a", offset ends at 4 and FF 00 is
    // stored.
    std::size_t offset = 0;
    const std::string part = unpackBounded(data, call.arguments.size(), offset).get().as<std::string>();
    // The value is not used, but it must be read to move offset on, and the conversion rejects a
    // call whose second argument is not a text.
    unpackBounded(data, call.arguments.size(), offset).get().as<std::string>();
    const std::optional<std::string> caller = _userOf(call.client);
    if (!caller) {
        reply.error("Not signed in");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _customParts[*caller][part] = hexBytes(call.arguments.data() + offset, call.arguments.size() - offset);
        // Together with the delete procedure this keeps a part name out of one collection while it
        // is in the other.
        _deletedParts[*caller].erase(part);
    }
    reply.complete(false);
}

}  // namespace testbackend
