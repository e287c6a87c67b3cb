// A scene's states: hooks in plugin order, one publication per applied change, the stream's end at
// Disconnected, and what a failing hook, observer or connection leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"

namespace {

using namespace backendkit;
using namespace Galewind;
using S = ConnectionState;

// Checks how a scene moves through its states by means of two traces: the lines that plugins A and
// B write in their hooks, and the states and reasons that the scene's observable publishes into
// this record. The usual test initializes the scene, subscribes, makes changes directly or through
// the host connection, and compares the traces and the stored state with what it expects. Queued
// changes run while the dispatcher is pumped, so tests of those wait for a task, a log line or the
// stream's end before they compare.
struct Published {
    std::vector<int> states;
    std::vector<std::string> reasons;
    bool completed = false;
};

// The callbacks hold `into` by reference, so the record must outlive the subscription or at least
// the last publication. Only later changes are recorded: the tests compare with lists that leave
// out the state at the time of subscribing.
void watch(Scene& scene, std::vector<rx::subscription>& keep, Published& into)
{
    keep.push_back(scene.getConnectionStateChangedObservable().subscribe(
        [&into](ConnectionState state) {
            into.states.push_back(state.state);
            into.reasons.push_back(state.reason);
        },
        {}, [&into]() { into.completed = true; }));
}

TEST(SceneStates, ChangesRunHooksInPluginOrderAndPublishOncePerAppliedChange)
{
    struct Case {
        const char* name;
        std::vector<S::State> changes;
        std::vector<int> published;
        bool completed;
        std::vector<std::string> hooks;  // after initialisation's
    };
    // The numbers are the state values: Connecting 1, Connected 2, Disconnecting 3, Disconnected
    // 0. In "connecting twice" the second change equals the current state, so it is not applied:
    // one 1 is published and each plugin's hook runs once. In the last two cases the change after
    // Disconnected leaves no trace at all.
    const std::vector<Case> cases = {
        {"no change", {}, {}, false, {}},
        {"connecting twice", {S::Connecting, S::Connecting}, {1}, false, {"A:connecting", "B:connecting"}},
        {"whole life, then a change after the end",
         {S::Connecting, S::Connected, S::Disconnecting, S::Disconnected, S::Connecting},
         {1, 2, 3, 0},
         true,
         {"A:connecting", "B:connecting", "A:connected", "B:connected", "A:disconnecting", "B:disconnecting",
          "A:disconnected", "A:disconnected(why)", "B:disconnected", "B:disconnected(why)"}},
        {"straight to disconnected closes", {S::Connecting, S::Disconnected, S::Connected},
         {1, 0},
         true,
         {"A:connecting", "B:connecting", "A:disconnected", "A:disconnected(why)", "B:disconnected",
          "B:disconnected(why)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        f.scene->initialize(f.pair.a.services.scope);
        EXPECT_EQ(f.hooks->taken(), (std::vector<std::string>{"A:register", "B:register", "A:created", "B:created"}));
        // Drops the lines of the initialization just checked, so that the comparison below sees
        // only those of the changes.
        f.hooks->lines.clear();
        EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Disconnected);
        EXPECT_EQ(f.scene->getCurrentConnectionState().reason, "");
        std::vector<rx::subscription> keep;
        Published seen;
        watch(*f.scene, keep, seen);
        for (S::State change : c.changes) {
            // Only Disconnected carries a reason here; it comes back in the "disconnected(why)"
            // lines, which each plugin writes right after its plain "disconnected".
            f.apply(change, change == S::Disconnected ? "why" : "");
        }
        EXPECT_EQ(seen.states, c.published);
        EXPECT_EQ(seen.completed, c.completed);
        EXPECT_EQ(f.hooks->taken(), c.hooks);
        // back() on an empty vector is undefined, and the case without changes publishes nothing.
        if (!c.published.empty()) {
            EXPECT_EQ(f.scene->getCurrentConnectionState().state, c.published.back());
        }
    }
}

TEST(SceneStates, AnAsynchronousChangeWaitsForTheDispatcher)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    // The last argument chooses the path: true queues the change on the dispatcher and reports
    // through the task, false runs it within the call. Until the dispatcher is pumped, the old
    // state stays visible.
    pplx::task<void> change = f.scene->setConnectionState({S::Connecting, ""}, true);
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Disconnected);
    EXPECT_FALSE(change.is_done());
    ASSERT_TRUE(f.pumpUntil([&] { return change.is_done(); }));
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Connecting);
}

// The plugins belong to the client, which deletes them: a change that runs once the client has
// gone (queued on a dispatcher that outlives it) reaches none of them, and is still published.
TEST(SceneStates, AChangeAfterTheClientHasGoneReachesNoPlugin)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    f.apply(S::Connecting);
    f.hooks->lines.clear();
    std::vector<rx::subscription> keep;
    Published seen;
    watch(*f.scene, keep, seen);
    // Must be queued before the client is reset and pumped after it; in that order the change
    // finds the client gone at the moment it runs.
    pplx::task<void> change = f.scene->setConnectionState({S::Disconnected, "late"}, true);
    f.client.reset();
    ASSERT_TRUE(f.pumpUntil([&] { return change.is_done(); }));
    // Rethrows a failure of the task, so the change must also have succeeded without its plugins.
    change.get();
    EXPECT_TRUE(f.hooks->taken().empty());
    EXPECT_EQ(seen.states, (std::vector<int>{S::Disconnected}));
    EXPECT_TRUE(seen.completed);
}

TEST(SceneStates, AThrowingHookKeepsTheStateSkipsLaterHooksAndFailsTheTask)
{
    SceneFixture f;
    f.pluginA.throwOn = "connecting";
    f.scene->initialize(f.pair.a.services.scope);
    f.hooks->lines.clear();
    std::vector<rx::subscription> keep;
    Published seen;
    watch(*f.scene, keep, seen);
    pplx::task<void> change = f.scene->setConnectionState({S::Connecting, ""}, true);
    ASSERT_TRUE(f.pumpUntil([&] { return change.is_done(); }));
    // The hook's exception does not come out of the pump; it is kept in the task and rethrown by
    // get().
    EXPECT_THROW(change.get(), std::runtime_error);
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Connecting);
    // The state is stored before the hooks run, and A's exception ends the change there: B gets no
    // "connecting" line and the observers are not told.
    EXPECT_EQ(f.hooks->taken(), std::vector<std::string>{"A:connecting"});
    EXPECT_TRUE(seen.states.empty());
    // The synchronous path throws to its caller, and the next change runs normally.
    f.pluginA.throwOn = "connected";
    EXPECT_THROW(f.scene->setConnectionState({S::Connected, ""}, false), std::runtime_error);
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Connected);
    f.apply(S::Disconnecting);
    // The scene went through 1, 2 and 3, but the first two changes failed in a hook before
    // publication, so only Disconnecting arrives.
    EXPECT_EQ(seen.states, std::vector<int>{3});
}

TEST(SceneStates, AThrowingObserverLosesOnlyItsSubscription)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    f.hooks->lines.clear();
    int thrower = 0;
    bool throwerFailed = false;
    // Subscribed before the recording observer, so the test shows that an exception in the first
    // one does not keep the change from the second.
    rx::subscription failing = f.scene->getConnectionStateChangedObservable().subscribe(
        [&thrower](ConnectionState) {
            ++thrower;
            throw std::runtime_error("observer fails");
        },
        [&throwerFailed](std::exception_ptr) { throwerFailed = true; });
    std::vector<rx::subscription> keep;
    Published seen;
    watch(*f.scene, keep, seen);
    f.apply(S::Connecting);
    f.apply(S::Connected);
    // Two changes were applied, but the thrower saw only the first: its exception went to its own
    // error callback and ended its subscription.
    EXPECT_EQ(thrower, 1);
    EXPECT_TRUE(throwerFailed);
    EXPECT_FALSE(failing.is_subscribed());
    EXPECT_EQ(seen.states, (std::vector<int>{1, 2}));
    // Two plugins with one line for each of two changes: the observer's failure did not cost a
    // hook.
    EXPECT_EQ(f.hooks->taken().size(), 4u);
}

// A change's observers run while the change holds the scene's state lock; a reader on another
// thread still gets the stored state at once. An observer that waits for such a reader (as one
// waits for a lock that the reader holds while it reads) would otherwise never see it.
TEST(SceneStates, AReaderOnAnotherThreadGetsTheStateWhileTheChangesObserversRun)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    std::promise<int> read;
    std::future<int> readState = read.get_future();
    std::thread reader;
    bool readInTime = false;
    rx::subscription observer = f.scene->getConnectionStateChangedObservable().subscribe([&](ConnectionState) {
        reader = std::thread([&] { read.set_value(f.scene->getCurrentConnectionState().state); });
        // The time limit turns a blocked reader into a failed check; without it the observer would
        // wait for the reader, and the reader for the change that the observer holds up.
        readInTime = readState.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    f.apply(S::Connecting);
    reader.join();
    EXPECT_TRUE(readInTime);
    EXPECT_EQ(readState.get(), S::Connecting);
    // The observer refers to locals that are destroyed before the fixture, and a second run would
    // set the promise twice. Neither can happen once it is unsubscribed.
    observer.unsubscribe();
}

TEST(SceneStates, TheHostConnectionsEndTakesTheSceneDownWithItsReason)
{
    struct Case {
        const char* name;
        std::vector<S::State> before;
        std::vector<int> published;
    };
    // A connected scene passes through Disconnecting on its way down and publishes 3, then 0. One
    // that is already disconnecting has only the 0 left.
    const std::vector<Case> cases = {
        {"connected scene", {S::Connecting, S::Connected}, {3, 0}},
        {"disconnecting scene", {S::Connecting, S::Connected, S::Disconnecting}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        f.scene->initialize(f.pair.a.services.scope);
        for (S::State state : c.before) {
            f.apply(state);
        }
        // Subscribed after the preparing changes, so that the record holds only what the
        // connection's end causes.
        std::vector<rx::subscription> keep;
        Published seen;
        watch(*f.scene, keep, seen);
        f.host->setConnectionState({S::Disconnected, "link lost"});
        // The stream completes at Disconnected, so its end tells that the whole way down has been
        // published.
        ASSERT_TRUE(f.pumpUntil([&] { return seen.completed; }));
        EXPECT_EQ(seen.states, c.published);
        for (const std::string& reason : seen.reasons) {
            EXPECT_EQ(reason, "link lost");
        }
    }
}

TEST(SceneStates, AHookFailingInAHostConnectionChangeIsOneWarning)
{
    SceneFixture f;
    // The way down from Connected starts with Disconnecting, where B refuses. No caller holds a
    // task for this change, so the failure shows up as a log line.
    f.pluginB.throwOn = "disconnecting";
    f.scene->initialize(f.pair.a.services.scope);
    f.apply(S::Connecting);
    f.apply(S::Connected);
    f.host->setConnectionState({S::Disconnected, "link lost"});
    const std::string category = "Scene::hostConnectionStateSubscription";
    auto warnings = [&] {
        int n = 0;
        for (const auto& line : f.logger()->lines()) {
            n += line.category == category ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(f.pumpUntil([&] { return warnings() == 1; }));
    for (const auto& line : f.logger()->lines()) {
        if (line.category == category) {
            EXPECT_EQ(line.level, LogLevel::Warn);
            EXPECT_EQ(line.message, "An error occurred while running ConnectionState event handlers");
            EXPECT_EQ(line.data, "B refuses disconnecting");
        }
    }
    // The state of the failed step is kept, and the scene has not gone on to Disconnected.
    EXPECT_EQ(f.scene->getCurrentConnectionState().state, S::Disconnecting);
}

TEST(SceneStates, InitialisingOnAGoneConnectionMakesNothing)
{
    SceneFixture f;
    // An empty weak pointer stands for a connection that no longer exists; the scene can still be
    // made, and only initialize needs the connection.
    std::shared_ptr<Scene_Impl> orphan = f.make(SceneInfosDto{}, std::weak_ptr<IConnection>());
    try {
        orphan->initialize(f.pair.a.services.scope);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "initialised without a connection";
    } catch (const ObjectDeletedException& e) {
        EXPECT_STREQ(e.what(), "object_deleted: IConnection");
    }
    // Not even the "register" lines appear: the connection is checked before any plugin is called,
    // and no scope is left behind.
    EXPECT_TRUE(f.hooks->taken().empty());
    EXPECT_FALSE(orphan->dependencyResolver().valid());
}

TEST(SceneStates, TheSceneScopeResolvesTheSceneAndTheClientsServices)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    EXPECT_EQ(f.scene->dependencyResolver().resolve<Scene>().get(), f.scene.get());
    EXPECT_EQ(f.scene->dependencyResolver().resolve<ILogger>(), f.pair.a.services.logger);
}

TEST(SceneStates, DescriptionGivesMetadataAndTheLaterOfTwoRoutesOfOneName)
{
    SceneInfosDto infos;
    infos.metadata = {{"galewind.plugins.rpc", "1.1.0"}};
    // "chat" comes twice, with handles 3 and 9. The later entry replaces the earlier one, so two
    // routes remain and "chat" has handle 9 and its metadata.
    infos.routes = {{"chat", 3, {}}, {"move", 4, {}}, {"chat", 9, {{"k", "v"}}}};
    SceneFixture f(infos);
    EXPECT_EQ(f.scene->getHostMetadata("galewind.plugins.rpc"), "1.1.0");
    EXPECT_EQ(f.scene->getHostMetadata("absent"), "");
    EXPECT_EQ(f.scene->hostMetadata(), infos.metadata);
    EXPECT_EQ(f.scene->id(), "lobby");
    auto routes = f.scene->remoteRoutes();
    ASSERT_EQ(routes.size(), 2u);
    for (const auto& route : routes) {
        if (route->name() == "chat") {
            EXPECT_EQ(route->handle(), 9);
            EXPECT_EQ(route->metadata().at("k"), "v");
        }
        // The description names neither filter nor dispatch mode, so these are the values that a
        // remote route starts with.
        EXPECT_EQ(route->filter(), MessageOriginFilter::Host);
        EXPECT_EQ(route->dispatchMode(), DispatchMode::ActionDispatcher);
    }
}

TEST(SceneStates, DestroyingTheSceneLogsTraceThenInfoWithItsUri)
{
    SceneFixture f;
    f.scene->initialize(f.pair.a.services.scope);
    // Gives up the fixture's pointer. The lines checked below appear only if nothing else keeps
    // the scene alive, such as the plugins or the connection's subscription.
    f.scene.reset();
    std::vector<std::pair<LogLevel, std::string>> seen;
    for (const auto& line : f.logger()->lines()) {
        if (line.category == "Scene") {
            seen.emplace_back(line.level, line.message);
            EXPECT_EQ(line.data, "scene:/cluster/acc/app/lobby");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::Trace, "destroying scene"},
                                                                     {LogLevel::Info, "Scene destroyed"}}));
    // The connection's later changes reach nothing.
    f.host->setConnectionState({S::Disconnected, "gone"});
}

}  // namespace
