/*
 * Loads friend lists from a JSON file while options are parsed, then answers refresh calls from
 * them in MessagePack. The type checks happen at load time, so packing has to deal with missing
 * members but not with mistyped ones. The scene owns its copy of the settings and only reads it,
 * so the option must have been applied before the scene is constructed.
 */
#include "FriendsScene.h"

#include <cstdio>
#include <stdexcept>

#include "EventLog.h"
#include "JsonData.h"

namespace testbackend {

namespace {

// Absent members pass, because packFriend has a default for each of them. A member that is present
// must have the right type, so an explicit null is refused rather than defaulted. The first
// mismatch throws, and readLists adds the user and item to the message.
void checkFriend(const web::json::value& entry)
{
    if (!entry.is_object()) {
        throw std::runtime_error("not an object");
    }
    // The type test is passed as a pointer to a member function of json::value, so one lambda
    // serves all five checks.
    auto kind = [&](const char* name, bool (web::json::value::*is)() const, const char* what) {
        if (entry.has_field(name) && !(entry.at(name).*is)()) {
            throw std::runtime_error(std::string("'") + name + "' is not " + what);
        }
    };
    kind("userId", &web::json::value::is_string, "a text");
    kind("number", &web::json::value::is_integer, "a whole number");
    kind("status", &web::json::value::is_integer, "a whole number");
    kind("labels", &web::json::value::is_array, "an array");
    kind("attributes", &web::json::value::is_object, "an object");
}

std::map<std::string, web::json::value> readLists(const std::string& path)
{
    const web::json::value document = readJsonFile(path);
    if (!document.is_object()) {
        throw std::runtime_error("not an object of friend lists by user id");
    }
    std::map<std::string, web::json::value> lists;
    for (const auto& [user, list] : document.as_object()) {
        if (!list.is_object()) {
            throw std::runtime_error("user '" + user + "': not an object of friends by item id");
        }
        for (const auto& [item, entry] : list.as_object()) {
            try {
                checkFriend(entry);
            } catch (const std::exception& failure) {
                throw std::runtime_error("user '" + user + "' item '" + item + "': " + failure.what());
            }
        }
        lists[user] = list;
    }
    return lists;
}

// [userId, number, status, labels, attributes]
void packFriend(msgpack::packer<msgpack::sbuffer>& packer, const web::json::value& entry)
{
    auto member = [&](const char* name, web::json::value fallback) {
        return entry.has_field(name) ? entry.at(name) : fallback;
    };
    // Members are told apart by position alone, so the order below is the format. The count must
    // equal the number of values packed: an entry holding just "number": 7 becomes ["", 7, 0, [],
    // {}].
    packer.pack_array(5);
    packJson(packer, member("userId", web::json::value::string("")));
    packJson(packer, member("number", web::json::value::number(0)));
    packJson(packer, member("status", web::json::value::number(0)));
    packJson(packer, member("labels", web::json::value::array()));
    packJson(packer, member("attributes", web::json::value::object()));
}

void logCall(const Call& call)
{
    writeEvent("friends", {{"client", call.client}, {"procedure", call.route},
                           {"bytes", hexBytes(call.arguments.data(), call.arguments.size())}});
}

}  // namespace

std::vector<Option> friendsOptions(FriendsSettings& settings)
{
    return {
        {"--friends", "FILE", "the friends scene's lists: a JSON object by user id of friends by item id",
         [&settings](const std::string& path) {
             try {
                 // The assignment happens after the whole file has passed, so a failed load leaves
                 // the previous lists untouched. A repeated option replaces the lists instead of
                 // merging them.
                 settings.lists = readLists(path);
                 return true;
             } catch (const std::exception& failure) {
                 std::fprintf(stderr, "testbackend: friends file '%s': %s\n", path.c_str(), failure.what());
                 return false;
             }
         }},
    };
}

FriendsScene::FriendsScene(FriendsSettings settings, UserOfClient userOf)
    : _settings(std::move(settings)), _userOf(std::move(userOf))
{
}

void FriendsScene::addTo(BuiltInScenes& scenes)
{
    scenes.addService("galewind.friends", [](const std::string&) { return std::string(sceneId); });
}

std::map<std::string, std::string> FriendsScene::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.friends", "1"}};
}

std::map<std::string, Procedure> FriendsScene::procedures(const std::string&)
{
    // The handlers keep a plain pointer to this scene, so it must outlive the map returned here.
    const FriendsScene* self = this;
    auto completes = [](const Call& call, Reply reply) {
        logCall(call);
        reply.complete(false);
    };
    return {
        {"friends.refresh", [self](const Call& call, Reply reply) { self->refresh(call, std::move(reply)); }},
        {"friends.invitefriend", completes},
        {"friends.acceptfriendinvitation", completes},
        {"friends.removefriend", completes},
        {"friends.setstatus", completes},
    };
}

void FriendsScene::refresh(const Call& call, Reply reply) const
{
    logCall(call);
    const std::optional<std::string> user = _userOf(call.client);
    // A client without a user and a user without a list both end up at end(), and both get an
    // empty map as a normal result, not an error.
    const auto list = user ? _settings.lists.find(*user) : _settings.lists.end();
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    if (list == _settings.lists.end()) {
        packer.pack_map(0);
    } else {
        const auto& items = list->second.as_object();
        // The map header announces the number of pairs before they follow, so the loop must pack
        // one key and one friend for each item counted here.
        packer.pack_map(static_cast<uint32_t>(items.size()));
        for (const auto& [item, entry] : items) {
            packer.pack(item);
            packFriend(packer, entry);
        }
    }
    reply.result(Bytes(buffer.data(), buffer.data() + buffer.size()));
}

}  // namespace testbackend
