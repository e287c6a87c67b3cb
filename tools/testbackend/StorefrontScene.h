// The built-in storefront scene ("steam", service type "galewind.steam", metadata
// "galewind.plugins.steam"), the party scenes' bearer tokens, and (unless `--no-storefront-lobbies`)
// storefront lobbies behind parties, as the storefront backs them.
//
// "Steam.QueryUserIds" [storefront ids] answers {id: backend user id} for the ids that signed in
// with a ticket or that the users file names. "Steam.DecodePartyDataBearerTokens" {key: token}
// answers {key: [party scene id, text, 0]} for the tokens this backend signed (the text is the
// party's custom data); a token it did not sign is left out. Party scenes answer
// "SteamParty.CreatePartyDataBearerToken" with a token of their party: the scene id and an
// HMAC-SHA-256 under a key the backend draws at start-up.
//
// Storefront lobbies: once a party's creator confirms its party scene, the backend sends it
// "Steam.CreateLobby" [1, 8, true, {"partyDataToken": token}] and stores the answered lobby id under
// "SteamIDLobby" in the party's `serverData` (settings pushed); every other member that confirms
// gets "Steam.JoinLobby" [id], the members that came before the lobby once it exists. These
// operations carry the empty origin. Event `storefront-lobby` {party, client, operation, outcome}
// (outcome "ok", the lobby id for a creation, or the client's error); never a token.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Options.h"

namespace testbackend {

class Authenticator;
class PartyScenes;
class StorefrontLogin;

struct StorefrontSceneSettings {
    bool lobbies = true;  // --no-storefront-lobbies clears it
};

std::vector<Option> storefrontSceneOptions(StorefrontSceneSettings& settings);

class StorefrontScene : public SceneKind {
public:
    static constexpr const char* sceneId = "steam";
    static constexpr const char* serviceType = "galewind.steam";

    StorefrontScene(StorefrontSceneSettings settings, BuiltInScenes& scenes, PartyScenes& parties,
                    StorefrontLogin& storefront, Authenticator& authenticator);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;

    // A bearer token of the party, and the party of a token this backend signed.
    std::string partyToken(const std::string& partyId) const;
    std::optional<std::string> partyOfToken(const std::string& token) const;

private:
    void queryUserIds(const Call& call, Reply reply);
    void decodeTokens(const Call& call, Reply reply);
    void memberJoined(const std::string& partyId, int client, bool creator);
    void joinLobby(const std::string& partyId, int client, uint64_t lobby);
    std::string mac(const std::string& body) const;

    StorefrontSceneSettings _settings;
    PartyScenes& _parties;
    StorefrontLogin& _storefront;
    Authenticator& _authenticator;
    const std::string _key;  // random, drawn at start-up

    std::mutex _mutex;  // guards the members below
    std::map<std::string, uint64_t> _lobbies;           // party -> its lobby
    std::map<std::string, std::set<int>> _waiting;      // party -> members that joined before its lobby
};

}  // namespace testbackend
