// The test backend put together as its program does, for the fuzz targets of its inputs: the
// built-in scenes and what they reach, without the network, the peer links and the command loop.
// Two clients can join scenes and sign in with real messages; `commands` are the command lines of
// the scenes, the authenticator, the finders, the game sessions and the parties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cpprest/asyncrt_utils.h>
#include <msgpack.hpp>

#include "tools/testbackend/Authenticator.h"
#include "tools/testbackend/BuiltInScenes.h"
#include "tools/testbackend/FriendsScene.h"
#include "tools/testbackend/GameFinderScenes.h"
#include "tools/testbackend/GameSessionScenes.h"
#include "tools/testbackend/HttpSide.h"
#include "tools/testbackend/LeaderboardsScene.h"
#include "tools/testbackend/Locator.h"
#include "tools/testbackend/P2PSide.h"
#include "tools/testbackend/PartyManagement.h"
#include "tools/testbackend/PartyScenes.h"
#include "tools/testbackend/ProfilesScene.h"
#include "tools/testbackend/RakNetSide.h"
#include "tools/testbackend/SceneSide.h"
#include "tools/testbackend/ServerSession.h"
#include "tools/testbackend/StorefrontLogin.h"
#include "tools/testbackend/StorefrontScene.h"
#include "tools/testbackend/UsersFile.h"

namespace testbackend::fuzz {

using namespace testbackend;

// The scenes target picks a name with a byte modulo the list's size, 14: byte 20 gives index 6,
// "party-1". Adding, removing or reordering names therefore changes which scene the steps of saved
// inputs reach.
inline const std::vector<std::string> scenes = {
    "authenticator", "friends", "leaderboards", "profiles", "partymanagement", "steam", "party-1", "party-2",
    "gamesession-1", "gamesession-2", "gamefinder-mf2-ranked", "gamefinder-mf2-quick", "gamefinder-mf2-friends",
    "gamefinder-mf2-custom"};

// First byte of what request() sends; the two constants below it go in the second byte, the
// request's type. That systemRequest and joinRequest are equal does not make them interchangeable,
// as their positions differ.
constexpr uint8_t systemRequest = 134;
constexpr uint8_t joinRequest = 134;
constexpr uint8_t confirmRequest = 16;

// The built-in scenes and what they reach, wired as the program wires them.
struct Backend {
    // Members are built in the order declared and destroyed in reverse. The session is built from
    // raknet and http, so both must stay above it.
    RakNetSide raknet{RakNetSettings{}};
    HttpSide http{HttpSettings{}};
    ServerSession session{SessionSettings{}, raknet, http};
    UsersFile usersFile;
    // Nearly every part made in the constructor is handed this object, so it stands above them and
    // outlives the members declared after it.
    BuiltInScenes builtIns;
    std::shared_ptr<Authenticator> authenticator;
    // An optional, like the storefront and the scene side, because its constructor arguments exist
    // only once the constructor's body is running.
    std::optional<Locator> locator;
    std::optional<StorefrontLogin> storefront;
    std::optional<SceneSide> sceneSide;
    std::shared_ptr<GameSessionScenes> gameSessions;
    std::shared_ptr<GameFinderScenes> finders;
    std::shared_ptr<PartyScenes> parties;
    // Made by addPeers; destroyed first, as its set-ups reach the session.
    std::optional<P2PSide> p2p;
    // Request id shared by both clients and by every type of request. Being 16 bits wide, it goes
    // from 65535 back to 0.
    uint16_t nextRequest = 1;

    Backend()
    {
        // Looks the authenticator up at call time, which lets the friends and profiles scenes be
        // made before it. The pointer is null until the authenticator is made further down, so
        // nothing may call this earlier.
        const UserOfClient signedInUser = [this](int client) { return authenticator->userOf(client); };
        auto leaderboards = std::make_shared<LeaderboardsScene>(LeaderboardSettings{});
        leaderboards->addTo(builtIns);
        builtIns.add(leaderboards);
        auto friends = std::make_shared<FriendsScene>(FriendsSettings{}, signedInUser);
        friends->addTo(builtIns);
        builtIns.add(friends);
        auto profiles = std::make_shared<ProfilesScene>(usersFile, signedInUser, [this](const std::string& sessionId) {
            return session.clientOfSession(sessionId);
        });
        profiles->addTo(builtIns);
        builtIns.add(profiles);
        // Later lambdas capture this one by value, so they hold their own copy after the
        // constructor returns; what it points to is the Backend, which must stay where it was
        // built.
        auto token = [this](const std::string& sceneId, bool json) {
            return http.sceneToken("testbackend", "testbackend", sceneId, json);
        };
        locator.emplace(LocatorSettings{}, builtIns, token);
        storefront.emplace(StorefrontSettings{}, usersFile);
        // Set afterwards because profiles is made before the storefront.
        profiles->setMadeUsers([this](const std::string& userId) { return storefront->madeUser(userId); });
        // Takes the contents of two optionals, so the locator and the storefront must both be
        // emplaced by now. From here on signedInUser can be called.
        authenticator = std::make_shared<Authenticator>(AuthenticatorSettings{}, usersFile, *locator, builtIns, &*storefront);
        builtIns.add(authenticator);
        // A client without a signed-in user gives an empty string here, where signedInUser gives
        // an empty optional.
        const GameSessionScenes::UserOf userIdOf = [this](int client) {
            return authenticator->userOf(client).value_or(std::string());
        };
        gameSessions = std::make_shared<GameSessionScenes>(
            GameSessionSettings{}, builtIns, userIdOf, [token](const std::string& sceneId) { return token(sceneId, false); });
        // Peer functions for a backend without a P2P side: host 1 gets the fixed text
        // "p2p-token-1", and leaving a scene does nothing. addPeers sets them again with ones that
        // reach the P2PSide.
        gameSessions->setPeers({[](int host, const std::string&) { return "p2p-token-" + std::to_string(host); },
                                [this](int client) { return session.sessionBytes(client); },
                                [](int, const std::string&) {}});
        // Holds shared pointers to both scenes, so they live as long as this callback does.
        gameSessions->setRatings([profiles, leaderboards](const std::string& user, const std::string& score, int delta) {
            const int now = profiles->addToScore(user, score, delta);
            // Other scores change only the profile; the rated one also goes to the leaderboard,
            // with the value addToScore returned and not the delta.
            if (score == GameSessionScenes::ratedScore) leaderboards->rank(user, profiles->displayName(user), now);
        });
        builtIns.add(gameSessions);
        GameFinderSettings finderSettings;
        finderSettings.finders = defaultFinders();
        finders = std::make_shared<GameFinderScenes>(finderSettings, builtIns, *gameSessions, userIdOf);
        finders->setPlayers([profiles](const std::string& user) {
            return GameFinderScenes::FoundPlayer{profiles->displayName(user),
                                                 profiles->score(user, GameSessionScenes::ratedScore)};
        });
        builtIns.add(finders);
        parties = std::make_shared<PartyScenes>(PartySceneSettings{}, builtIns, session);
        parties->setFinders(finders);
        parties->setAuthenticator(authenticator);
        parties->setUserOf(userIdOf);
        // The weak pointer keeps this callback from prolonging the parties' life; a game session
        // that ends once they are gone is ignored.
        gameSessions->setEnded([weakParties = std::weak_ptr<PartyScenes>(parties)](const std::string& sceneId) {
            if (const auto partiesNow = weakParties.lock()) partiesNow->gameSessionEnded(sceneId);
        });
        builtIns.add(parties);
        builtIns.add(std::make_shared<StorefrontScene>(StorefrontSceneSettings{}, builtIns, *parties, *storefront,
                                                       *authenticator));
        builtIns.add(std::make_shared<PartyManagement>(*parties, builtIns, [token](const std::string& sceneId) {
            return token(sceneId, false);
        }));
        // Made last, when every built-in scene has been added.
        sceneSide.emplace(SceneSettings{}, session, builtIns);
    }
    ~Backend()
    {
        // As a member p2p would only go after this body, so it is reset by hand to be gone before
        // the scenes stop. The reset does nothing if addPeers was never called or the caller has
        // already reset it.
        p2p.reset();
        // Runs in the body so that the scenes stop while the other parts they reach still exist.
        builtIns.stop();
    }

    // The peer-to-peer side, wired to the game sessions as the program wires it; every client's link
    // comes from 127.0.0.1, port 40000 + its number.
    void addPeers(P2PSettings settings)
    {
        P2PAddresses addresses{[](int client) { return std::optional<std::string>("127.0.0.1|" + std::to_string(40000 + client)); },
                               "127.0.0.1", [](const std::string&) { return std::string("127.0.0.1"); }};
        p2p.emplace(settings, session, addresses);
        // These lambdas use p2p when called, so it is emplaced first.
        gameSessions->setPeers({[this](int host, const std::string& sceneId) { return p2p->issueToken(host, sceneId); },
                                [this](int client) { return session.sessionBytes(client); },
                                [this](int client, const std::string& sceneId) { p2p->leftScene(client, sceneId); }});
    }

    // The command lines the program takes on its standard input from these parts, by verb.
    using Command = std::function<std::string(std::istringstream&)>;
    // The commands refer to this Backend's parts and must not be run after it is destroyed.
    std::vector<std::pair<std::string, Command>> commands()
    {
        // The lambdas' reference capture binds to the SceneSide itself, so it stays valid after
        // this local name ends. The name hides the list of scene names above.
        SceneSide& scenes = *sceneSide;
        std::vector<std::pair<std::string, Command>> list = {
            {"leave", [&scenes](std::istringstream& in) { return scenes.leave(in); }},
            {"leave-delay", [&scenes](std::istringstream& in) { return scenes.leaveDelay(in); }},
            {"scene-send", [&scenes](std::istringstream& in) { return scenes.send(in); }},
            {"rpc-call", [&scenes](std::istringstream& in) { return scenes.rpcCall(in); }},
            {"rpc-cancel", [&scenes](std::istringstream& in) { return scenes.rpcCancel(in); }},
            {"procedure", [&scenes](std::istringstream& in) { return scenes.procedure(in); }},
            {"login-mode", [this](std::istringstream& in) { return authenticator->loginModeCommand(in); }},
            {"send-request", [this](std::istringstream& in) { return authenticator->sendRequestCommand(in); }},
            {"renew", [this](std::istringstream& in) { return authenticator->renewCommand(in); }},
            {"finder-fail", [this](std::istringstream& in) { return finders->fail(in); }},
            {"finder-push", [this](std::istringstream& in) { return finders->push(in); }},
            {"bearer-token", [this](std::istringstream& in) { return gameSessions->bearerToken(in); }},
            {"gs-token", [this](std::istringstream& in) { return gameSessions->sessionToken(in); }},
            {"gs-update", [this](std::istringstream& in) { return gameSessions->update(in); }},
            {"gs-allready", [this](std::istringstream& in) { return gameSessions->allReady(in); }},
            {"gs-spectator-token", [this](std::istringstream& in) { return gameSessions->spectatorToken(in); }},
        };
        // The parties' verbs come last; runCommands stops at the first match, so a verb already
        // listed above would win over one of theirs.
        for (auto& [verb, run] : parties->commands()) list.emplace_back(verb, run);
        return list;
    }

    // Puts four bytes before the payload: systemRequest, the type, then the request id with its
    // low byte first. Type 3 with id 258 starts 134, 3, 2, 1.
    void request(int client, uint8_t type, const Bytes& payload)
    {
        Bytes message = {systemRequest, type, static_cast<uint8_t>(nextRequest & 0xff), static_cast<uint8_t>(nextRequest >> 8)};
        ++nextRequest;
        message.insert(message.end(), payload.begin(), payload.end());
        session.received(client, message);
    }

    // Joins the scene as a client does: the connection request with the scene's token and the
    // client's routes, then the confirmation of the handle the backend gave.
    void join(int client, const std::string& sceneId)
    {
        // The msgpack counts are written by hand: a map of 1 must be followed by exactly one key
        // and one value, or the reader takes the wrong values for its entries.
        const Bytes claims = packed([&](auto& packer) {
            packer.pack_map(1);
            packer.pack("SceneId"), packer.pack(sceneId);
        });
        // The text after the dash is fixed, not computed from the claims.
        const std::string token = utility::conversions::to_base64(std::vector<unsigned char>(claims.begin(), claims.end())) + "-x";
        request(client, joinRequest, packed([&](auto& packer) {
            packer.pack_map(3);
            packer.pack("Token"), packer.pack(token);
            // The routes the client answers calls on; the rest of what the backend sends it is dropped.
            const char* routes[] = {rpc::next, rpc::error, rpc::completed, rpc::cancel};
            packer.pack("Routes"), packer.pack_array(4);
            // Handles run from 1 to 4 in the order of the array, so rpc::next gets 1 and
            // rpc::cancel gets 4. The array's packed count and this bound must change together
            // with the routes.
            for (unsigned i = 0; i < 4; ++i) {
                packer.pack_map(2);
                packer.pack("Name"), packer.pack(routes[i]);
                packer.pack("Handle"), packer.pack(i + 1);
            }
            packer.pack("SceneMetadata"), packer.pack_map(0);
        }));
        // The handle is read from the scenes directly, not from the backend's reply. If the join
        // left the client without one, no confirmation is sent.
        if (const std::optional<int> handle = builtIns.handleOf(client, sceneId)) {
            request(client, confirmRequest, packed([&](auto& packer) {
                packer.pack_map(1);
                packer.pack("SceneHandle"), packer.pack(*handle);
            }));
        }
    }

    // A message on the route handle of the client's scene.
    void message(int client, const std::string& sceneId, uint16_t route, const Bytes& payload)
    {
        // A client that holds no handle on the scene sends nothing, so a step that comes before
        // its join has no effect.
        const std::optional<int> handle = builtIns.handleOf(client, sceneId);
        if (!handle) return;
        // Three bytes of header: the scene handle, then the route with its low byte first, so
        // route 300 is written 44, 1.
        Bytes bytes = {static_cast<uint8_t>(*handle), static_cast<uint8_t>(route & 0xff), static_cast<uint8_t>(route >> 8)};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        session.received(client, bytes);
    }

    // Joins the authenticator scene, finds the handle of its login route by name and calls it, so
    // that client 1 signs in as user "u1" and client 2 as "u2".
    void signIn(int client)
    {
        join(client, "authenticator");
        uint16_t route = 0;
        const std::optional<BuiltInDescription> described = builtIns.describe("authenticator");
        for (const auto& [declared, handle] : described->routes)
            if (declared.name == "Authentication.Login") route = handle;
        // Two bytes stand before the arguments: the client's number and a zero. With them, client
        // 1's payload begins 1, 0, then 0x92, the msgpack mark of an array of two.
        Bytes call = {static_cast<uint8_t>(client), 0};
        const Bytes arguments = packed([&](auto& packer) {
            packer.pack_array(2);
            packer.pack("test");
            packer.pack_map(1);
            packer.pack("user"), packer.pack("u" + std::to_string(client));
        });
        call.insert(call.end(), arguments.begin(), arguments.end());
        message(client, "authenticator", route, call);
    }
};

}  // namespace testbackend::fuzz
