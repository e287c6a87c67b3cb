// The built-in "profiles" scene (service type "galewind.profiles") over the users of the users file,
// whose optional "profile" member (an object) gives each user's profile parts: a part's value is
// the JSON text of its member. Every answer maps a key to a profile [{part: text}].
//
// "Profile.GetProfiles" [ids] {options}: the known ids. "Profile.GetProfilesBySessionIds" [session
// ids] {options}: the session ids this backend issued to signed-in clients. "Profile.QueryProfiles"
// text start count {options}: the users whose name starts with the text, in file order, from
// `start`, at most `count`. "Profile.UpdateUserHandle" handle: stores and answers the handle plus
// "#" and four digits (the caller's name from then on). "Profile.UpdateCustomProfilePart" id info
// bytes: stores the part (its value the hex of the bytes after the two texts);
// "Profile.DeleteCustomProfilePart" id: removes it. Users the backend made at a first storefront
// sign-in (`setMadeUsers`) are known as the file's are, except to "Profile.QueryProfiles". Each call
// is one `profile` event (client, procedure, bytes).
// The scores that "gamesession.postresults" changed ("rating", "lobbyScore") replace those members
// of the "mf2stats" part; a score never goes below 0.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "BuiltInScenes.h"
#include "FriendsScene.h"
#include "UsersFile.h"

namespace testbackend {

using ClientOfSession = std::function<std::optional<int>(const std::string& sessionId)>;

class ProfilesScene : public SceneKind {
public:
    static constexpr const char* sceneId = "profiles";

    ProfilesScene(const UsersFile& users, UserOfClient userOf, ClientOfSession clientOf);
    void addTo(BuiltInScenes& scenes);
    // The users made after start-up, by id (nothing for an id it did not make).
    void setMadeUsers(std::function<std::optional<KnownUser>(const std::string& userId)> madeUser);
    // Adds to the user's score of that name in the "mf2stats" part (made when missing), stopping at
    // 0; the new score.
    int addToScore(const std::string& userId, const std::string& score, int delta);
    // A user's shown name (its "user" part's "displayName", else the users file's name) and a score
    // of its "mf2stats" part (0 when missing); for an unknown user the id and 0.
    std::string displayName(const std::string& userId) const;
    int score(const std::string& userId, const std::string& score) const;

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;

private:
    using Parts = std::map<std::string, std::string>;

    // The user's parts with the stored changes; nothing for an unknown user.
    std::optional<Parts> partsOf(const std::string& userId) const;
    std::string nameOf(const KnownUser& user) const;
    void handle(const Call& call, Reply reply);
    void updatePart(const Call& call, Reply& reply);
    void answer(Reply& reply, const std::map<std::string, Parts>& profiles) const;

    const UsersFile& _users;
    UserOfClient _userOf;
    ClientOfSession _clientOf;
    std::function<std::optional<KnownUser>(const std::string&)> _madeUser;  // set once before serving
    mutable std::mutex _mutex;  // guards the stored changes below
    std::map<std::string, std::string> _handles;        // user id -> handle
    std::map<std::string, Parts> _customParts;          // user id -> custom parts
    std::map<std::string, std::set<std::string>> _deletedParts;  // user id -> parts removed
    std::map<std::string, std::map<std::string, int>> _scores;  // user id -> score -> its value now
    int _nextHandleNumber = 1;
};

}  // namespace testbackend
