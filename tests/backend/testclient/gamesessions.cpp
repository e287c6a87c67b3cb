// Game sessions: `--gamesessions` adds the GameSessions plugin (with `--user`). Commands:
// gs-scene TOKEN (the session scene by token, through the sign-in) | gs-ready DATA | gs-teams |
// gs-user TOKEN | gs-results WINNER X Y | gs-reset | gs-players | gs-leave, on the scene's
// GameSessionService; gs-api ready|teams|results|user, the GameSession's forwarded operations;
// gs-accessors. Events: gs-scene (scene), gs-hook (hook, scene, reason) for the GameSession's scene
// events, gs-player (user, status, data, host) and gs-allready from the scene's service, gs-teams
// (count, teams: "team/group/member:binary-hex:first:second;..."), gs-user (user), gs-results
// (value), gs-players (players "user:status:host,..."), gs-accessors (scene, hostPeer, isHost), and
// `<command>-done` (outcome) for the tasks.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Serializer.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/gamesessions/GameSessionService.h"
#include "plugins/gamesessions/GameSessionsPlugin.h"
#include "plugins/users/UsersApi.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace Galewind::GameSessions;
using namespace testclient;
using Galewind::GameSessions::details::GameSessionService;

// Flattens the nested teams into one line for the gs-teams event. Each member becomes one record
// ended by ";": team "a", group "g", member "m" with the single byte 01 and texts "x" and "y"
// gives "a/g/m:01:x:y;".
std::string teamsText(const std::vector<Team>& teams)
{
    std::string text;
    for (const Team& team : teams) {
        for (const TeamGroup& group : team.groups) {
            for (const auto& [key, member] : group.members) {
                text += team.teamId + "/" + group.groupId + "/" + key + ":" +
                        hex(reinterpret_cast<const uint8_t*>(member.binaryValue.data()), member.binaryValue.size()) +
                        ":" + member.firstText + ":" + member.secondText + ";";
            }
        }
        // The loop above writes nothing for a team without groups, so its bare id ("a;") is added
        // to keep it visible in the text.
        if (team.groups.empty()) {
            text += team.teamId + ";";
        }
    }
    return text;
}

// The winner's result as the game writes it: [winner, forfeit, [[winner, x, y]]].
StreamWriter resultWriter(const std::string& winner, int32_t x, int32_t y)
{
    // The values are captured by copy because the writer may be called after resultWriter has
    // returned. For winner "u1" with 3 and 4 it writes ["u1", false, [["u1", 3, 4]]].
    return [winner, x, y](obytestream& stream) {
        Galewind::details::PackSink sink{stream};
        msgpack::packer<Galewind::details::PackSink> packer(sink);
        // A msgpack array header only announces a count, so the number of values packed after it
        // must match: three here, the last being the one-element list that holds the three-element
        // row.
        packer.pack_array(3);
        packer.pack(winner);
        packer.pack(false);
        packer.pack_array(1);
        packer.pack_array(3);
        // The comma operator fixes the order from left to right, which the row's layout depends
        // on.
        packer.pack(winner), packer.pack(x), packer.pack(y);
    };
}

// Prints any msgpack reply with the library's own stream output, so the test sees the value
// without this client knowing its type.
std::string valueText(const std::shared_ptr<ScenePacket>& packet)
{
    // The handle owns the memory that the decoded object points into, so it has to live until the
    // text is written. Decoding also reads from the packet's stream.
    msgpack::object_handle value = Serializer::deserializeObject(packet->stream);
    std::ostringstream text;
    text << value.get();
    return text.str();
}

// The area stays idle unless its option was given. The program calls option, then configure before
// the client exists, then started once it does, and from then on run for each command line that
// main's own verbs did not take. Commands start tasks and return; the results come later as events
// from the continuations, possibly on another thread.
class GameSessionsArea : public CommandArea {
public:
    std::string usage() const override { return "  --gamesessions  the GameSessions plugin (needs --user)\n"; }
    // Returns how many arguments were taken. Zero lets main offer the argument to the next area,
    // and 1 means the flag alone, with no value after it.
    int option(int, char** argv, int i) override
    {
        if (std::string(argv[i]) != "--gamesessions") {
            return 0;
        }
        _enabled = true;
        return 1;
    }
    // The plugin has to be in the configuration before the client is created from it, so this
    // cannot wait for started.
    void configure(Configuration& configuration) override
    {
        if (_enabled) {
            configuration.addPlugin(new GameSessionsPlugin());
        }
    }
    void started(ProgramContext& program) override
    {
        if (!_enabled) {
            return;
        }
        // With the option off these pointers stay null, and run uses the null session to decline
        // every verb.
        _session = program.client->dependencyResolver().resolve<GameSession>();
        _users = program.client->dependencyResolver().resolve<Users::UsersApi>();
        _subscriptions.push_back(_session->onSceneCreated.subscribe(
            [](std::shared_ptr<Scene> scene) { emit("gs-hook", {{"hook", "created"}, {"scene", scene->id()}}); }));
        _subscriptions.push_back(_session->onSceneConnecting.subscribe(
            [](std::shared_ptr<Scene> scene) { emit("gs-hook", {{"hook", "connecting"}, {"scene", scene->id()}}); }));
        _subscriptions.push_back(_session->onSceneDisconnecting.subscribe(
            [](std::shared_ptr<Scene> scene) { emit("gs-hook", {{"hook", "disconnecting"}, {"scene", scene->id()}}); }));
        // This event passes a reason and no scene, so its record has a "reason" field in place of
        // "scene".
        _subscriptions.push_back(_session->onSceneDisconnected.subscribe(
            [](std::string reason) { emit("gs-hook", {{"hook", "disconnected"}, {"reason", reason}}); }));
    }
    // Returning false passes the verb on to the next area. What is thrown here directly, such as a
    // missing scene or a bad number, is caught by Program::run and reported as "failed"; what goes
    // wrong inside a task is reported by that task's continuation.
    bool run(ProgramContext&, const std::string& verb, std::istringstream& args) override
    {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (!_session || verb.rfind("gs-", 0) != 0) {
            return false;
        }
        std::string first, second, third;
        // Words missing from the line leave their strings empty.
        args >> first >> second >> third;
        const auto none = pplx::cancellation_token::none();
        if (verb == "gs-scene") {
            connect(first);
        } else if (verb == "gs-ready") {
            service()->playerReady(first);
        } else if (verb == "gs-teams") {
            // The continuation takes the task itself, not its value, so it also runs after a
            // failure. get() then rethrows, and the error goes out as gs-teams-done; gs-user and
            // gs-results work the same way.
            service()->getTeams(none).then([](pplx::task<std::vector<Team>> done) {
                try {
                    const std::vector<Team> teams = done.get();
                    emit("gs-teams", {{"count", std::to_string(teams.size())}, {"teams", teamsText(teams)}});
                } catch (...) {
                    emit("gs-teams-done", {{"outcome", outcomeText(std::current_exception())}});
                }
            });
        } else if (verb == "gs-user") {
            service()->getUserFromBearerToken(first, none).then([](pplx::task<std::string> done) {
                try {
                    emit("gs-user", {{"user", done.get()}});
                } catch (...) {
                    emit("gs-user-done", {{"outcome", outcomeText(std::current_exception())}});
                }
            });
        } else if (verb == "gs-results") {
            // A missing or non-numeric X or Y makes std::stoi throw before anything is posted.
            service()->postResults(resultWriter(first, std::stoi(second), std::stoi(third)), none)
                .then([](pplx::task<std::shared_ptr<ScenePacket>> done) {
                    try {
                        emit("gs-results", {{"value", valueText(done.get())}});
                    } catch (...) {
                        emit("gs-results-done", {{"outcome", outcomeText(std::current_exception())}});
                    }
                });
        } else if (verb == "gs-reset") {
            settle(service()->reset(none), "gs-reset-done", {});
        } else if (verb == "gs-players") {
            std::string text;
            for (const SessionPlayer& player : service()->players()) {
                // The comma goes before every player but the first, as in "u1:1:1,u2:0:0".
                text += (text.empty() ? "" : ",") + player.userId + ":" + std::to_string(player.status) + ":" +
                        (player.isHost ? "1" : "0");
            }
            emit("gs-players", {{"players", text}});
        } else if (verb == "gs-leave") {
            // _scene is not cleared here, so later commands still get this scene until another
            // gs-scene succeeds.
            settle(scene()->disconnect(none), "gs-leave-done", {});
        } else if (verb == "gs-api") {
            api(first);
        } else if (verb == "gs-accessors") {
            // This is the session's own view of its scene, not _scene, and it may be null, which
            // is reported as an empty id.
            const std::shared_ptr<Scene> current = _session->scene();
            emit("gs-accessors", {{"scene", current ? current->id() : ""},
                                  {"hostPeer", _session->hostPeer() ? "1" : "0"},
                                  {"isHost", _session->isHost() ? "1" : "0"}});
        } else {
            return false;
        }
        return true;
    }

private:
    // Returns a shared pointer copied under the lock, so the caller's scene stays alive even if a
    // continuation replaces _scene meanwhile. Throwing on null spares the callers a check.
    std::shared_ptr<Scene> scene() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_scene) {
            throw std::runtime_error("no session scene");
        }
        return _scene;
    }
    // Resolved anew from the current scene on each call, so a command never uses the service of an
    // earlier scene.
    std::shared_ptr<GameSessionService> service() const
    {
        return scene()->dependencyResolver().resolve<GameSessionService>();
    }

    // The service's events are subscribed before the scene connects, so that the records the
    // backend pushes at once are seen.
    void connect(const std::string& token)
    {
        // The list is shared because the initializer fills it, possibly after connect has
        // returned, while the area keeps it through _serviceSubscriptions.
        auto subscriptions = std::make_shared<std::vector<Subscription>>();
        const auto initializer = [subscriptions](std::shared_ptr<Scene> scene) {
            auto service = scene->dependencyResolver().resolve<GameSessionService>();
            subscriptions->push_back(service->onPlayerStateChanged.subscribe([](SessionPlayer player, std::string data) {
                emit("gs-player", {{"user", player.userId}, {"status", std::to_string(player.status)},
                                   {"data", data}, {"host", player.isHost ? "1" : "0"}});
            }));
            subscriptions->push_back(service->onAllPlayersReady.subscribe([]() { emit("gs-allready", {}); }));
        };
        // A second gs-scene replaces the area's reference to the earlier list.
        _serviceSubscriptions = subscriptions;
        _users->connectToPrivateSceneByToken(token, initializer, pplx::cancellation_token::none())
            .then([this](pplx::task<std::shared_ptr<Scene>> done) {
                try {
                    std::shared_ptr<Scene> connected = done.get();
                    {
                        // The scene is stored before gs-scene is emitted, so a command sent on
                        // seeing that event finds it. The lock covers the assignment only, not the
                        // output.
                        std::lock_guard<std::mutex> lock(_mutex);
                        _scene = connected;
                    }
                    emit("gs-scene", {{"scene", connected->id()}});
                } catch (...) {
                    emit("gs-scene-done", {{"outcome", outcomeText(std::current_exception())}});
                }
            });
    }

    // Checks only how the forwarded operations end. The empty continuations drop the value but are
    // skipped on failure, so the error still reaches settle.
    void api(const std::string& operation)
    {
        const auto none = pplx::cancellation_token::none();
        // All four operations end in the same gs-api-done event, and "op" tells them apart.
        const Fields named{{"op", operation}};
        if (operation == "ready") {
            settle(_session->setPlayerReady("", none), "gs-api-done", named);
        } else if (operation == "teams") {
            settle(_session->getTeams(none).then([](std::vector<Team>) {}), "gs-api-done", named);
        } else if (operation == "results") {
            settle(_session->postResults(resultWriter("", 0, 0), none).then([](std::shared_ptr<ScenePacket>) {}),
                   "gs-api-done", named);
        } else if (operation == "user") {
            settle(_session->getUserFromBearerToken("", none).then([](std::string) {}), "gs-api-done", named);
        } else {
            throw std::runtime_error("usage: gs-api ready|teams|results|user");
        }
    }

    bool _enabled = false;
    std::shared_ptr<GameSession> _session;
    std::shared_ptr<Users::UsersApi> _users;
    std::vector<Subscription> _subscriptions;
    std::shared_ptr<std::vector<Subscription>> _serviceSubscriptions;
    mutable std::mutex _mutex;  // guards _scene, set on a task's thread
    std::shared_ptr<Scene> _scene;
};

// Constructing this object during static initialisation adds the area to the list main gets from
// commandAreas(), so main never names the class.
RegisterArea<GameSessionsArea> gameSessionsAreaRegistration;

}  // namespace
