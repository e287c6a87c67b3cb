// The built-in "friends" scene (service type "galewind.friends"): "friends.refresh" answers the
// signed-in user's friends from `--friends FILE`, a JSON object by user id, each an object by item
// id of friends {"userId", "number", "status", "labels", "attributes"} (missing members: empty or
// 0). "friends.invitefriend", "friends.acceptfriendinvitation", "friends.removefriend" and
// "friends.setstatus" complete without a value. Each call is one `friends` event (client,
// procedure, bytes); notifications go out with `scene-send` on "friends.notification".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "BuiltInScenes.h"
#include "Options.h"

namespace testbackend {

using UserOfClient = std::function<std::optional<std::string>(int client)>;

struct FriendsSettings {
    std::map<std::string, web::json::value> lists;  // user id -> {item id: friend}
};

// --friends FILE
std::vector<Option> friendsOptions(FriendsSettings& settings);

class FriendsScene : public SceneKind {
public:
    static constexpr const char* sceneId = "friends";

    FriendsScene(FriendsSettings settings, UserOfClient userOf);
    void addTo(BuiltInScenes& scenes);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;

private:
    void refresh(const Call& call, Reply reply) const;

    FriendsSettings _settings;
    UserOfClient _userOf;
};

}  // namespace testbackend
