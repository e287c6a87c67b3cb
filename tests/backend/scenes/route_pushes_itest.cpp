// The services' push routes against a server that sends malformed messages: through the real
// client and the test backend, one unreadable message on each route is dropped and logged, and the
// route goes on delivering the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "../kit/live_party.h"
#include "plugins/friends/Friends.h"
#include "plugins/gameversion/GameVersion.h"

namespace {

using namespace Galewind;
using backendkit::BackendLog;
using backendkit::PartyPeer;
using mf2test::TestBackend;
using runtimetest::waitUntil;

// The test acts as the server by sending raw bytes through backend commands, so nothing on the
// sending side checks them before they reach the client's route handlers.
TEST(RoutePushes, AnUnreadableMessageIsDroppedAndTheRouteGoesOn)
{
    TestBackend backend(backendkit::backendArgs());
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    BackendLog log(backend);
    PartyPeer peer(backend.httpEndpoint(),
                   [](Configuration& configuration) { configuration.addPlugin(new Friends::FriendsPlugin()); });
    ASSERT_TRUE(peer.login());
    ASSERT_EQ(peer.install(peer.create()), "");
    const DependencyScope& scope = peer.live.client->dependencyResolver();
    auto friends = scope.resolve<Friends::Friends>();
    // The friends case below looks up a logged connection to the "friends" scene, so this must
    // succeed before the loop starts.
    ASSERT_EQ(PartyPeer::failureOf(friends->refresh()), "");
    auto versions = scope.resolve<GameVersion::GameVersionApi>();

    std::mutex mutex;
    std::vector<std::string> seen;
    // The callbacks may run on a thread other than the test's, so the lines are written and read
    // under the mutex.
    const auto record = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(line);
    };
    // Keeps the subscriptions for the whole test. Being declared after the mutex and the list,
    // they are destroyed before the data their callbacks refer to.
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(versions->gameVersionUpdated.subscribe([&](std::string v) { record("game:" + v); }));
    subscriptions.push_back(versions->serverVersionUpdated.subscribe([&](std::string v) { record("server:" + v); }));
    subscriptions.push_back(friends->subscribeFriendListUpdated(
        [&](Friends::FriendListUpdatedEvent event) { record("friend:" + event.friendEntry->userId); }));
    subscriptions.push_back(peer.party->subscribeOnGameFinderFailure(
        [&](Party::PartyGameFinderFailure failure) { record("finder:" + failure.reason); }));

    // The two payloads are hex texts sent on the same route, first the unreadable and then the
    // good one. The last member is the line that the matching subscription records for the good
    // one.
    struct Case {
        const char* scene;
        const char* route;
        const char* unreadable;
        const char* good;
        const char* seen;
    };
    const Case cases[] = {
        // An integer where a text goes.
        {"authenticator", "gameVersion.update", "05", "a3312e32", "game:1.2"},
        // A text cut short.
        {"authenticator", "serverVersion.update", "a5616263", "a3372e31", "server:7.1"},
        // An update cut short inside its entry; then [["k9", 0, ["p09", 1, 2, [], {}]]].
        {"friends", "friends.notification", "9193a26b39", "9193a26b390095a37030390102908" "0", "friend:p09"},
        // A byte that is no msgpack; then ["full"].
        {"party-1", "party.gameFinderFailed", "c1", "91a466756c6c", "finder:full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        const auto connected = log.find("scene-connect", {{"client", "1"}, {"sceneId", c.scene}});
        ASSERT_TRUE(connected);
        // The handle is read from the log entry of client 1's connection to that scene, because
        // the send command addresses a scene by handle and not by name.
        const std::string send = "scene-send 1 " + (*connected)["handle"] + " " + c.route + " ";
        backend.command(send + c.unreadable);
        backend.command(send + c.good);
        // The good message was sent second, so its arrival also means that the unreadable one has
        // been dealt with and its log line can be checked.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(seen.begin(), seen.end(), c.seen) != seen.end();
        }));
        const std::string dropped = "Dropped an unreadable message on route '" + std::string(c.route) + "'";
        const auto lines = peer.live.logger->lines();
        // Exactly one warning per route, and with data, so the cause of the failure is kept next
        // to the message.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const runtimetest::LogLine& line) {
                                    return line.level == LogLevel::Warn && line.category == "Scene" &&
                                           line.message == dropped && !line.data.empty();
                                }),
                  1);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Comparing the whole list shows that no unreadable message reached a callback. The order is
    // fixed because each case waits for its own line before the next one sends.
    EXPECT_EQ(seen, (std::vector<std::string>{"game:1.2", "server:7.1", "friend:p09", "finder:full"}));
}

}  // namespace
