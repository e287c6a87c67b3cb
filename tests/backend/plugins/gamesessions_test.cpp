// The game-session plugin over real scenes of the kit's pair: the player routes, the in-session
// procedures, the scene hooks and the session interface without a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "../kit/hex_text.h"
#include "../kit/plugin_scene_kit.h"
#include "plugins/gamesessions/GameSessionService.h"
#include "plugins/gamesessions/GameSession_Impl.h"
#include "plugins/gamesessions/GameSessionsPlugin.h"

namespace {

using namespace backendkit;
using Galewind::GameSessions::GameSession;
using Galewind::GameSessions::GameSessionsPlugin;
using Galewind::GameSessions::SessionPlayer;
using Galewind::GameSessions::Team;
using Galewind::GameSessions::TeamGroup;
using Galewind::GameSessions::details::GameSession_Impl;
using Galewind::GameSessions::details::GameSessionService;
using Bytes = std::vector<uint8_t>;

namespace SessionHandles {
// These handles are given to the fixture's route table below and used again by the tests to find
// what was sent, so the two uses must stay in step. Each route needs a distinct number.
constexpr uint16_t ready = 13;
constexpr uint16_t teams = 14;
constexpr uint16_t user = 15;
constexpr uint16_t results = 16;
constexpr uint16_t reset = 17;
}  // namespace SessionHandles

// Runs the writer on a fresh packer and copies the buffer out. msgpack does not check that a
// header matches what follows, so a writer that calls pack_array(4) must itself pack four values.
template <class Write>
Bytes sessionBytes(Write write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Built before the scene, whose hooks it serves.
struct SessionPluginHolder {
    GameSessionsPlugin plugin;
};

// Bases are built in the order listed and destroyed in reverse, so the plugin whose address goes
// to the scene fixture exists before that fixture and outlives it. Swapping the two bases would
// break this.
struct SessionScene : SessionPluginHolder, PluginSceneFixture {
    // With sessionKey false the scene has the same routes but lacks the metadata entry, which is
    // how a test gets a scene the plugin should leave alone.
    explicit SessionScene(bool sessionKey = true)
        : PluginSceneFixture(sessionKey ? std::map<std::string, std::string>{{"galewind.gamesession", "1"}}
                                        : std::map<std::string, std::string>{},
                             {{"player.ready", SessionHandles::ready, false},
                              {"GameSession.GetTeams", SessionHandles::teams, true},
                              {"GameSession.GetUserFromBearerToken", SessionHandles::user, true},
                              {"gamesession.postresults", SessionHandles::results, true},
                              {"gamesession.reset", SessionHandles::reset, true}},
                             {&plugin}, clientServices(), false)
    {
        // Resolved by its implementation type to reach the scene events. The registration is a
        // singleton, so a resolve through the GameSession interface in this scope yields the same
        // object.
        session = clientScope.resolve<GameSession_Impl>();
        // Copied into each subscription below. It takes the lock because taken() empties the same
        // list, possibly while a scene event is being delivered.
        auto record = [this](std::string line) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(line));
        };
        subscriptions.push_back(session->onSceneCreated.subscribe([record](std::shared_ptr<Galewind::Scene>) { record("created"); }));
        subscriptions.push_back(session->onSceneConnecting.subscribe([record](std::shared_ptr<Galewind::Scene>) { record("connecting"); }));
        subscriptions.push_back(session->onSceneDisconnecting.subscribe([record](std::shared_ptr<Galewind::Scene>) { record("disconnecting"); }));
        subscriptions.push_back(session->onSceneDisconnected.subscribe([record](std::string reason) { record("disconnected:" + reason); }));
        // Comes last in the constructor because "created" is raised while the scene is
        // initialized; subscribing after this call would lose that first event.
        initializeScene();
    }
    // The client's single session, as the plugin registers it, over the kit's logger and dispatcher
    // (no client and no token reader: nothing here connects).
    Galewind::DependencyScope::Configurator clientServices()
    {
        // The logger and dispatcher are read from the pair when this configurator runs, not when
        // it is made, so it must not run before the kit's pair exists.
        return [this](Galewind::ContainerBuilder& builder) {
            auto logger = pair.a.services.logger;
            std::shared_ptr<Galewind::IActionDispatcher> dispatcher = pair.a.services.actions;
            builder
                .registerDependency<GameSession_Impl>([logger, dispatcher](const Galewind::DependencyScope&) {
                    return std::make_shared<GameSession_Impl>(logger, nullptr, dispatcher, std::weak_ptr<Galewind::IClient>());
                })
                .as<GameSession_Impl>()
                .as<GameSession>()
                .lifetime = Galewind::Lifetime::Singleton;
        };
    }
    // Looks the service up in the scene's own scope. It throws DependencyResolutionException when
    // the scene lacks the session key, and it needs a live scene, so a test that resets the scene
    // must fetch the service first.
    std::shared_ptr<GameSessionService> service() { return scene->dependencyResolver().resolve<GameSessionService>(); }
    // Swaps the list with an empty one under the lock, so a call returns just the events recorded
    // since the previous call.
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
    // Flattens the service's list, in the order the service gives it, to one comparable text: user
    // u1 with status 2 as host gives "u1:2:1;", and an empty list gives "".
    std::string players()
    {
        std::string text;
        for (const SessionPlayer& player : service()->players()) {
            text += player.userId + ":" + std::to_string(player.status) + ":" + (player.isHost ? "1" : "0") + ";";
        }
        return text;
    }

    std::shared_ptr<GameSession_Impl> session;
    std::mutex mutex;
    std::vector<std::string> events;
    // Declared after the mutex and the event list so that it is destroyed before them, since the
    // subscribed handlers use both.
    std::vector<Galewind::Subscription> subscriptions;
};

// The cases run in order against one scene, so each expected list builds on the ones before it.
// The second case replaces u1's status 2 with -1 instead of adding a record, and the server's
// update raises an event yet leaves the list as it was.
TEST(GameSessionService, PlayerUpdatesKeepOneRecordPerUserLeaveTheServerOutAndDropMalformedOnes)
{
    SessionScene f;
    f.connect();
    auto service = f.service();
    std::vector<std::string> seen;
    std::mutex seenMutex;
    auto subscription = service->onPlayerStateChanged.subscribe([&](SessionPlayer player, std::string data) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(player.userId + ":" + std::to_string(player.status) + ":" + data + ":" + (player.isHost ? "1" : "0"));
    });
    struct Case {
        Bytes body;
        std::string event;  // "" when the update is dropped
        std::string players;
    };
    // A body is an array of user id, status, data and host flag. Missing trailing fields take
    // defaults, so an array holding just "u3" reads as status 0, empty data and no host; nil data
    // reads as empty text, and a fifth element is ignored.
    const std::vector<Case> cases = {
        {sessionBytes([](auto& p) { p.pack_array(4), p.pack("u1"), p.pack(2), p.pack("d"), p.pack(true); }), "u1:2:d:1", "u1:2:1;"},
        {sessionBytes([](auto& p) { p.pack_array(4), p.pack("u1"), p.pack(-1), p.pack("e"), p.pack(false); }), "u1:-1:e:0", "u1:-1:0;"},
        {sessionBytes([](auto& p) { p.pack_array(4), p.pack("server"), p.pack(7), p.pack("s"), p.pack(true); }), "server:7:s:1", "u1:-1:0;"},
        {sessionBytes([](auto& p) { p.pack_array(3), p.pack("u2"), p.pack(3), p.pack_nil(); }), "u2:3::0", "u1:-1:0;u2:3:0;"},
        {sessionBytes([](auto& p) { p.pack_array(1), p.pack("u3"); }), "u3:0::0", "u1:-1:0;u2:3:0;u3:0:0;"},
        {sessionBytes([](auto& p) { p.pack_array(5), p.pack("u3"), p.pack(1), p.pack("x"), p.pack(false), p.pack(9); }), "u3:1:x:0",
         "u1:-1:0;u2:3:0;u3:1:0;"},
        // A host flag that is no boolean, a status that is no integer or does not fit, no array.
        {sessionBytes([](auto& p) { p.pack_array(4), p.pack("u4"), p.pack(1), p.pack("x"), p.pack(1); }), "", "u1:-1:0;u2:3:0;u3:1:0;"},
        {sessionBytes([](auto& p) { p.pack_array(2), p.pack("u4"), p.pack("one"); }), "", "u1:-1:0;u2:3:0;u3:1:0;"},
        {sessionBytes([](auto& p) { p.pack_array(2), p.pack("u4"), p.pack(int64_t{1} << 40); }), "", "u1:-1:0;u2:3:0;u3:1:0;"},
        {sessionBytes([](auto& p) { p.pack("u4"); }), "", "u1:-1:0;u2:3:0;u3:1:0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.body));
        f.toScene(f.handleOf("player.update"), c.body);
        // A dropped update raises no event, so there is nothing to wait for and the condition
        // below holds from the start.
        const std::size_t expected = c.event.empty() ? 0 : 1;
        f.pumpUntil([&] {
            std::lock_guard<std::mutex> lock(seenMutex);
            return seen.size() >= expected;
        });
        // Gives a wrongly raised event time to arrive. Without it a malformed case would pass
        // before the dispatcher had handled the update.
        f.pumpFor(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_EQ(seen, expected ? std::vector<std::string>{c.event} : std::vector<std::string>{});
        seen.clear();
        EXPECT_EQ(f.players(), c.players);
    }
    // One line for each of the four malformed bodies: the integer host flag, the text status, the
    // status of 2 to the 40th, and the bare string.
    EXPECT_EQ(f.logger()->count("Dropped an unreadable player update"), 4);
}

// Each operation is checked in both directions where it has a reply: the bytes that leave on its
// route, then the value or failure its task gives once the test has answered as the host.
TEST(GameSessionService, ReadinessTeamsUsersResultsAndResetTakeTheirWireForms)
{
    SessionScene f;
    f.connect();
    auto service = f.service();
    const auto none = pplx::cancellation_token::none();

    service->playerReady("ready-data");
    // playerReady hands back no task, so the message appearing on the route is the sign that it
    // was sent.
    ASSERT_TRUE(f.pumpUntil([&] { return !f.sentOn(SessionHandles::ready).empty(); }));
    const auto ready = f.sentOn(SessionHandles::ready).back();
    // The data travels as one msgpack string: aa is the header of a 10-byte string, followed by
    // the ASCII bytes of "ready-data".
    EXPECT_EQ(hexOf(SessionScene::payloadOf(ready)), "aa72656164792d64617461");
    EXPECT_EQ(ready.priority, 2);
    EXPECT_EQ(ready.reliability, 3);

    auto teams = service->getTeams(none);
    // The first team is only an id and so has no groups. The second holds group "g", whose member
    // key is binary "k" and whose text is nil. Binary keys read as text and nil texts as empty,
    // which gives "t[g()k=01,,b]".
    f.answer(f.awaitCall(SessionHandles::teams), sessionBytes([](auto& p) {
        p.pack_array(2);
        p.pack_array(1), p.pack("solo");
        p.pack_array(2), p.pack("t"), p.pack_array(1);
        p.pack_array(3), p.pack("g"), p.pack_map(1);
        p.pack_bin(1), p.pack_bin_body("k", 1);
        p.pack_array(3), p.pack_bin(1), p.pack_bin_body("\x01", 1), p.pack_nil(), p.pack("b");
        p.pack_nil();
    }));
    EXPECT_EQ(f.outcome<std::vector<Team>>(teams, [](const std::vector<Team>& read) {
        std::string text;
        for (const Team& team : read) {
            text += team.teamId + "[";
            for (const TeamGroup& group : team.groups) {
                text += group.groupId + "(" + group.groupText + ")";
                for (const auto& [key, member] : group.members) {
                    text += key + "=" + hexOf(member.binaryValue) + "," + member.firstText + "," + member.secondText;
                }
            }
            text += "]";
        }
        return text;
    }), "value:solo[]t[g()k=01,,b]");

    auto user = service->getUserFromBearerToken("bearer", none);
    const uint16_t userId = f.awaitCall(SessionHandles::user);
    const Bytes userCall = SessionScene::payloadOf(f.sentOn(SessionHandles::user).back());
    // The first two bytes of a call's payload precede the argument and are skipped. What remains
    // is the token as a msgpack string: a6 for six bytes, then "bearer".
    EXPECT_EQ(hexOf(Bytes(userCall.begin() + 2, userCall.end())), "a6626561726572");
    f.fail(userId, "Unknown bearer token");
    EXPECT_EQ(f.outcome(user), "failed:Unknown bearer token");

    // The reply packet is handed back unread.
    auto results = service->postResults([](Galewind::obytestream& stream) { stream << uint8_t{0x90}; }, none);
    const uint16_t resultsId = f.awaitCall(SessionHandles::results);
    const Bytes resultsCall = SessionScene::payloadOf(f.sentOn(SessionHandles::results).back());
    // The writer's byte goes out as it was written, with no msgpack header around it.
    EXPECT_EQ(hexOf(Bytes(resultsCall.begin() + 2, resultsCall.end())), "90");
    f.answer(resultsId, sessionBytes([](auto& p) { p.pack_array(2), p.pack("u1"), p.pack(15); }));
    // Reading the stream to its end yields the whole reply, which shows that nothing was consumed
    // on the way: 92 is an array of two, a27531 is "u1" and 0f is 15.
    EXPECT_EQ(f.outcome<Galewind::RpcPacket>(results, [](const Galewind::RpcPacket& packet) {
        Bytes rest;
        packet->stream >> rest;
        return hexOf(rest);
    }), "value:92a275310f");

    auto reset = service->reset(none);
    // Sends the completion for this call without any value before it. A call that returns nothing
    // must finish on that alone.
    f.toScene(RpcHandles::completed, joined({0}, idBytes(f.awaitCall(SessionHandles::reset))));
    EXPECT_EQ(f.outcome(reset), "done");
}

// Team replies that do not read fail the call with msgpack's type error.
TEST(GameSessionService, TeamRepliesOfTheWrongShapeFailWithTheTypeError)
{
    // Each reply is valid msgpack with one wrong type, at a different depth: the team list, the
    // groups of a team, the members of a group (an array where a map belongs), and a field of a
    // member.
    const std::vector<Bytes> replies = {
        sessionBytes([](auto& p) { p.pack("no list"); }),
        sessionBytes([](auto& p) { p.pack_array(1), p.pack_array(2), p.pack("t"), p.pack("no groups"); }),
        sessionBytes([](auto& p) { p.pack_array(1), p.pack_array(2), p.pack("t"), p.pack_array(1), p.pack_array(2), p.pack("g"), p.pack_array(0); }),
        // A member whose binary value is nil.
        sessionBytes([](auto& p) {
            p.pack_array(1), p.pack_array(2), p.pack("t"), p.pack_array(1), p.pack_array(2), p.pack("g"), p.pack_map(1);
            p.pack("k"), p.pack_array(3), p.pack_nil(), p.pack("a"), p.pack("b");
        }),
    };
    SessionScene f;
    f.connect();
    for (const Bytes& reply : replies) {
        SCOPED_TRACE(hexOf(reply));
        // Calls from earlier rounds stay in the sent list, so the wait is for one more than were
        // there before. In the third round two are present and the third is awaited; otherwise the
        // reply could go to a call already finished.
        const std::size_t calls = f.sentOn(SessionHandles::teams).size();
        auto teams = f.service()->getTeams(pplx::cancellation_token::none());
        f.answer(f.awaitCall(SessionHandles::teams, calls + 1), reply);
        // msgpack::type_error derives from std::bad_cast, and this text is what the failed task
        // reports.
        EXPECT_EQ(f.outcome(teams), "failed:std::bad_cast");
    }
}

// The player list is emptied as early as Disconnecting, before the scene is fully disconnected,
// and the reason reaches the session with the final event.
TEST(GameSessionsPlugin, TheSessionSeesItsScenesHooksAndTheServiceLetsGoOfItsPlayersOnLeaving)
{
    SessionScene f;
    f.connect();
    f.toScene(f.handleOf("player.update"),
              sessionBytes([](auto& p) { p.pack_array(4), p.pack("u1"), p.pack(2), p.pack(""), p.pack(true); }));
    // Waits until the player is really listed. If the update had not arrived yet, the empty list
    // checked below would prove nothing.
    ASSERT_TRUE(f.pumpUntil([&] { return !f.service()->players().empty(); }));
    f.apply(Galewind::ConnectionState::Disconnecting);
    EXPECT_TRUE(f.service()->players().empty());
    f.apply(Galewind::ConnectionState::Disconnected, "gone");
    EXPECT_EQ(f.taken(), (std::vector<std::string>{"created", "connecting", "disconnecting", "disconnected:gone"}));

    // Another scene: no service and no event of the session.
    SessionScene other(false);
    // This fixture subscribes to its session like the first one, so an empty event list after a
    // full connect and disconnect means the plugin raised nothing for the scene.
    other.connect();
    other.apply(Galewind::ConnectionState::Disconnecting);
    other.apply(Galewind::ConnectionState::Disconnected, "gone");
    EXPECT_THROW(other.service(), Galewind::DependencyResolutionException);
    EXPECT_EQ(other.taken(), std::vector<std::string>{});
}

// Updates delivered on the dispatcher while the scene starts disconnecting on another thread, as
// the server's leave arrives on the network thread: the list stays whole (run under tsan).
TEST(GameSessionService, UpdatesRacingTheDisconnectionLeaveAWholeList)
{
    SessionScene f;
    f.connect();
    auto service = f.service();
    const uint16_t route = f.handleOf("player.update");
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < 1000; ++i) {
            // The thousand updates cycle through ten users, u0 to u9, so most of them change an
            // existing record rather than add one.
            const std::string user = "u" + std::to_string(i % 10);
            f.toScene(route, sessionBytes([&](auto& p) { p.pack_array(4), p.pack(user), p.pack(i), p.pack(""), p.pack(false); }));
            ++sent;
        }
        sending = false;
    });
    std::thread leaver([&] {
        // Holds the disconnection back until 300 updates have been handed over, so that it falls
        // in the middle of the stream with updates still to come.
        while (sent.load() < 300) {
            std::this_thread::yield();
        }
        f.scene->setConnectionState({Galewind::ConnectionState::Disconnecting, ""}, false);
    });
    // The test thread plays the dispatcher here: the updates are delivered inside this loop while
    // the leaver changes the scene's state on its own thread.
    while (sending.load()) {
        f.pair.a.services.actions->update(std::chrono::milliseconds(5));
    }
    sender.join();
    leaver.join();
    // Runs what is still queued after both threads have ended, so the list is read at rest.
    f.pumpFor(std::chrono::milliseconds(50));
    std::set<std::string> users;
    for (const SessionPlayer& player : service->players()) {
        // insert reports false for an id it already holds, so a user listed twice fails here. How
        // many users remain depends on the timing; ten is the upper limit and an empty list is
        // fine too.
        EXPECT_TRUE(users.insert(player.userId).second) << player.userId;
    }
    EXPECT_LE(users.size(), 10u);
}

// The fixture is never connected here. Operations that need a session scene fail through their
// task, while leaving with nothing to leave counts as done.
TEST(GameSession, WithoutAConnectionTheAccessorsAreEmptyAndTheForwardedOperationsFail)
{
    SessionScene f;
    auto session = f.session;
    EXPECT_EQ(session->scene(), nullptr);
    EXPECT_EQ(session->hostPeer(), nullptr);
    EXPECT_FALSE(session->isHost());
    const auto none = pplx::cancellation_token::none();
    const std::string notConnected = "failed:Not connected to any game session";
    EXPECT_EQ(f.outcome(session->setPlayerReady("x", none)), notConnected);
    EXPECT_EQ(f.outcome(session->getTeams(none)), notConnected);
    EXPECT_EQ(f.outcome(session->postResults([](Galewind::obytestream&) {}, none)), notConnected);
    EXPECT_EQ(f.outcome(session->getUserFromBearerToken("t", none)), notConnected);
    EXPECT_EQ(f.outcome(session->disconnectFromGameSession(none)), "done");

    // Without a dispatcher, readiness and teams fail before any scene is looked at.
    auto orphan = std::make_shared<GameSession_Impl>(f.logger(), nullptr, std::weak_ptr<Galewind::IActionDispatcher>(),
                                                     std::weak_ptr<Galewind::IClient>());
    EXPECT_EQ(f.outcome(orphan->setPlayerReady("x", none)), "failed:object_deleted: IActionDispatcher");
    EXPECT_EQ(f.outcome(orphan->getTeams(none)), "failed:object_deleted: IActionDispatcher");
}

TEST(GameSessionService, AServiceWhoseSceneIsGoneLogsReadinessAndFailsItsCalls)
{
    SessionScene f;
    auto service = f.service();
    // The service obtained above keeps itself alive but not its scene, so dropping the fixture's
    // pointer is enough to make the scene go away under it.
    f.scene.reset();
    service->playerReady("x");
    // playerReady has no task through which to report a failure, so the log line is its one
    // visible result; the calls below fail through their tasks instead.
    EXPECT_EQ(f.logger()->count("Scene deleted"), 1);
    const auto none = pplx::cancellation_token::none();
    EXPECT_EQ(f.outcome(service->getTeams(none)), "failed:object_deleted: Scene");
    EXPECT_EQ(f.outcome(service->getUserFromBearerToken("t", none)), "failed:object_deleted: Scene");
    EXPECT_EQ(f.outcome(service->postResults([](Galewind::obytestream&) {}, none)), "failed:object_deleted: Scene");
    EXPECT_EQ(f.outcome(service->reset(none)), "failed:object_deleted: Scene");
}

}  // namespace
