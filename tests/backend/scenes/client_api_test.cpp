// The per-service API base through a small service: a probe API over the scripted locator, whose
// scenes named "probe.service-<n>" carry the probe service and "probe.bare-<n>" do not.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../kit/service_kit.h"
#include "scenes/ClientAPI.h"

namespace client_api_test {

using namespace backendkit;

// The scene is held weakly because the service is a singleton in that same scene's dependencies,
// where a strong pointer could keep both alive. Tests lock the pointer to read the scene id, so
// they do it while the scene is still connected.
struct ProbeService {
    std::weak_ptr<Scene> scene;
};

// A thin client of the base: it passes on the scene type with an empty last argument and makes
// getService public, so the tests can call the shared logic directly.
class ProbeApi : public ClientAPI<ProbeApi, ProbeService> {
public:
    ProbeApi(std::weak_ptr<UsersApi> users, const std::string& type) : ClientAPI(std::move(users), type, "") {}
    using ClientAPI::getService;
};

class ProbePlugin : public IPlugin {
public:
    PluginDescription getDescription() override { return {"Probe", "1"}; }
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override
    {
        // Calling rfind with position 0 is a prefix test. "private:probe.service-0" matches and
        // gets the service, while "private:probe.bare-0" does not, so asking that scene for it
        // fails with "Dependency not found".
        if (scene->id().rfind("private:probe.service-", 0) == 0) {
            std::weak_ptr<Scene> weak = scene;
            builder.registerDependency<ProbeService>([weak](const DependencyScope&) {
                return std::make_shared<ProbeService>(ProbeService{weak});
            }).lifetime = Lifetime::Singleton;
        }
    }
};

// Moves every service scene to Disconnecting as soon as it is connected.
class LeavingSceneClient : public FakeSceneClient {
public:
    using FakeSceneClient::FakeSceneClient;
    // Only ids that start with "private:" are changed; a scene with another id connects as in the
    // base class.
    pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl> scene, const std::string& token,
                                    std::vector<std::shared_ptr<Route>> routes, pplx::cancellation_token ct) override
    {
        pplx::task<void> connected = FakeSceneClient::connectToScene(scene, token, routes, ct);
        if (scene->id().rfind("private:", 0) != 0) {
            return connected;
        }
        // The returned task includes the state change, so whoever waits for the connection finds
        // the scene already Disconnecting when the task ends.
        return connected.then([scene]() { return scene->setConnectionState({ConnectionState::Disconnecting, "closing"}, true); });
    }
};

struct ProbeFixture {
    explicit ProbeFixture(const std::string& type = "probe.service")
    {
        api = std::make_shared<ProbeApi>(s.f.users, type);
    }
    // Callbacks that record "<tag>init:<scene id>" and "<tag>cleanup:<scene id or none>".
    ProbeApi::Initializer initializer(const std::string& tag = {})
    {
        // The line carries the caller's tag, which shows whose callback ran when several callers
        // share one connection.
        return [this, tag](std::shared_ptr<ProbeApi>, std::shared_ptr<ProbeService>, std::shared_ptr<Scene> scene) {
            record(tag + "init:" + scene->id());
        };
    }
    ProbeApi::Cleanup cleanup(const std::string& tag = {})
    {
        return [this, tag](std::shared_ptr<ProbeApi>, std::shared_ptr<Scene> scene) {
            // The scene pointer is null when a call ends before any scene exists, as with a
            // cancelled locate, so it is tested before its id is read.
            record(tag + "cleanup:" + (scene ? scene->id() : std::string("none")));
        };
    }
    pplx::task<std::shared_ptr<ProbeService>> get(pplx::cancellation_token token = pplx::cancellation_token::none())
    {
        // Each call brings fresh untagged callbacks, but they take effect only if this call starts
        // a new connection. A call that joins an existing one gets the earlier task and its
        // callbacks are not used.
        return api->getService(initializer(), cleanup(), token);
    }
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> seen()
    {
        // Returns a copy made under the lock, so a test can walk the lines while other threads go
        // on recording.
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool seenCount(std::size_t count)
    {
        return s.f.waitFor([&] { return seen().size() >= count; });
    }

    // Must stay above the service fixture, which takes its address. Members are destroyed in
    // reverse order, so the plugin also outlives the fixture that uses it.
    ProbePlugin plugin;
    ServiceFixture s{{&plugin}};
    std::shared_ptr<ProbeApi> api;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(ClientApi, CallersBeforeTheConnectionShareOneLocateAndOneSceneUntilItGoes)
{
    ProbeFixture p;
    ASSERT_TRUE(p.s.signedIn);
    // Holding connections at the host keeps the first call pending, so the second one surely
    // arrives before the scene is connected.
    p.s.f.sceneHost.hold = true;
    auto first = p.get();
    auto second = p.api->getService(p.initializer("second "), p.cleanup("second "), pplx::cancellation_token::none());
    // Equality of tasks means that both handles refer to the same underlying task, not merely to
    // equal results.
    EXPECT_TRUE(first == second);
    ASSERT_TRUE(p.s.f.waitFor([&] { return p.s.f.sceneHost.connects() == 2; }));
    p.s.f.sceneHost.release();
    ASSERT_EQ(p.s.settled(first), "");
    EXPECT_EQ(first.get()->scene.lock()->id(), "private:probe.service-0");
    // The same task is handed out after the connection too, so a finished task serves as the cache
    // while the scene lives.
    EXPECT_TRUE(p.get() == first);
    EXPECT_EQ(p.s.locates(), 1u);
    EXPECT_EQ(p.s.f.client->tokens(), std::vector<std::string>{"probe.service-0"});
    // No "second init:" line appears: only the callbacks of the call that started the connection
    // are run.
    EXPECT_EQ(p.seen(), std::vector<std::string>{"init:private:probe.service-0"});

    // The server drops the scene: its cleanup runs once (through Disconnecting and Disconnected),
    // and the next call connects a new scene.
    ASSERT_EQ(p.s.settled(p.s.f.client->dropScene("gone")), "");
    // The next call must wait for the cleanup line. Asked earlier, the API could still hand out
    // the task of the scene that is going.
    ASSERT_TRUE(p.seenCount(2));
    auto again = p.get();
    ASSERT_EQ(p.s.settled(again), "");
    EXPECT_EQ(again.get()->scene.lock()->id(), "private:probe.service-1");
    EXPECT_EQ(p.s.locates(), 2u);
    EXPECT_EQ(p.seen(), (std::vector<std::string>{"init:private:probe.service-0", "cleanup:private:probe.service-0",
                                                  "init:private:probe.service-1"}));
}

TEST(ClientApi, ACancelledFirstCallCancelsEveryCallerAndLeavesTheApiIdle)
{
    ProbeFixture p;
    ASSERT_TRUE(p.s.signedIn);
    p.s.locatorNeverAnswers = true;
    pplx::cancellation_token_source source;
    auto first = p.get(source.get_token());
    auto second = p.get();
    // Waits until the request has reached the locator, so the cancellation hits a locate in
    // progress and not a call that has yet to start.
    ASSERT_TRUE(p.s.f.waitFor([&] { return p.s.locates() == 1; }));
    source.cancel();
    EXPECT_EQ(p.s.settled(first), "<cancelled>");
    // The second caller passed a token that can't be cancelled, yet it ends too, because it shares
    // the first caller's task.
    EXPECT_EQ(p.s.settled(second), "<cancelled>");
    // One cleanup for two callers, and without a scene, since the locator never gave one.
    EXPECT_EQ(p.seen(), std::vector<std::string>{"cleanup:none"});

    p.s.locatorNeverAnswers = false;
    auto next = p.get();
    EXPECT_EQ(p.s.settled(next), "");
    // The second locate shows that the cancelled task was not kept for later callers.
    EXPECT_EQ(p.s.locates(), 2u);
}

TEST(ClientApi, ASceneAlreadyLeavingIsCleanedAtOnceYetServesTheCall)
{
    ProbeFixture p;
    ASSERT_TRUE(p.s.signedIn);
    // Replaced only after sign-in, so the scene client that leaves at once is used for the service
    // scenes alone.
    p.s.f.client->sceneClient = std::make_shared<LeavingSceneClient>(p.s.f.pair.a.services, p.s.f.pair.a.connection);
    auto first = p.get();
    ASSERT_EQ(p.s.settled(first), "");
    EXPECT_EQ(first.get()->scene.lock()->id(), "private:probe.service-0");
    // The cleanup comes before the init because the scene is already Disconnecting when its
    // connection task ends. A cleanup therefore can't assume that its initializer has run.
    EXPECT_EQ(p.seen(), (std::vector<std::string>{"cleanup:private:probe.service-0", "init:private:probe.service-0"}));
    auto next = p.get();
    // The early cleanup has emptied the cache, so this call makes a new task although the first
    // one succeeded.
    EXPECT_FALSE(next == first);
    ASSERT_EQ(p.s.settled(next), "");
    EXPECT_EQ(next.get()->scene.lock()->id(), "private:probe.service-1");
}

TEST(ClientApi, ASceneWithoutTheServiceFailsEveryCallUntilItDisconnects)
{
    ProbeFixture p("probe.bare");
    ASSERT_TRUE(p.s.signedIn);
    auto first = p.get();
    EXPECT_EQ(p.s.settled(first), "Dependency not found");
    auto second = p.get();
    // A failure is cached like a success while the scene stays connected: the second call gets the
    // same failed task and no second locate is made.
    EXPECT_TRUE(second == first);
    EXPECT_EQ(p.s.settled(second), "Dependency not found");
    EXPECT_EQ(p.s.locates(), 1u);
    EXPECT_TRUE(p.seen().empty());

    ASSERT_EQ(p.s.settled(p.s.f.client->dropScene("gone")), "");
    ASSERT_TRUE(p.seenCount(1));
    // The cleanup runs for this scene although its initializer never did, and it is what lets the
    // third call locate again.
    EXPECT_EQ(p.seen(), std::vector<std::string>{"cleanup:private:probe.bare-0"});
    auto third = p.get();
    EXPECT_EQ(p.s.settled(third), "Dependency not found");
    EXPECT_EQ(p.s.locates(), 2u);
}

TEST(ClientApi, MissingOwnersFailTheCall)
{
    ProbeFixture p;
    ASSERT_TRUE(p.s.signedIn);
    // The sign-in service is gone: nothing is asked of the locator, nothing is cached.
    auto orphan = std::make_shared<ProbeApi>(std::weak_ptr<UsersApi>(), "probe.service");
    auto noUsers = orphan->getService(p.initializer(), p.cleanup(), pplx::cancellation_token::none());
    EXPECT_EQ(p.s.settled(noUsers), "object_deleted: UsersApi");
    // A different task on the second call shows that the failure was not cached.
    EXPECT_FALSE(orphan->getService(p.initializer(), p.cleanup(), pplx::cancellation_token::none()) == noUsers);

    // Not owned by a shared pointer.
    ProbeApi unowned(p.s.f.users, "probe.service");
    // The object lives on the stack, so taking a shared pointer to itself throws
    // std::bad_weak_ptr. It leaves getService as an exception and not as a failed task.
    EXPECT_THROW(unowned.getService(p.initializer(), p.cleanup(), pplx::cancellation_token::none()), std::bad_weak_ptr);
    EXPECT_EQ(p.s.locates(), 0u);

    // The API object goes while its connection is pending.
    p.s.f.sceneHost.hold = true;
    auto pending = p.get();
    ASSERT_TRUE(p.s.f.waitFor([&] { return p.s.f.sceneHost.connects() == 2; }));
    // Drops the fixture's pointer while the host still holds the connection. The pending task
    // doesn't keep the API alive, so once released it finds the object gone and fails.
    p.api.reset();
    p.s.f.sceneHost.release();
    EXPECT_EQ(p.s.settled(pending), "object_deleted: TManager");
}

// Four threads ask for the service without pause while the test thread drops the scene five times.
// A call caught in the middle of a drop must still succeed, by joining the old task or starting a
// new one.
TEST(ClientApi, ConcurrentCallersShareEachSceneWhileItLivesAndCleanItOnce)
{
    ProbeFixture p;
    ASSERT_TRUE(p.s.signedIn);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            while (!stop) {
                auto task = p.get();
                if (p.s.settled(task) != "") {
                    ++failures;
                }
            }
        });
    }
    constexpr int drops = 5;
    for (int round = 0; round < drops; ++round) {
        const std::string id = "private:probe.service-" + std::to_string(round);
        // Connected and its service handed out.
        ASSERT_TRUE(p.s.f.waitFor([&] {
            const auto lines = p.seen();
            return std::count(lines.begin(), lines.end(), "init:" + id) == 1;
        }));
        ASSERT_EQ(p.s.settled(p.s.f.client->dropScene("gone")), "");
        // Each round waits for the cleanup before the next begins, so the next drop can only hit
        // the following scene.
        ASSERT_TRUE(p.s.f.waitFor([&] {
            const auto lines = p.seen();
            return std::count(lines.begin(), lines.end(), "cleanup:" + id) == 1;
        }));
    }
    stop = true;
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // One locate and one connection per scene; each scene initialised and cleaned once, in order.
    const auto lines = p.seen();
    // Five drops give at least ten lines. There may be one more, when the callers open a sixth
    // scene before they see the stop flag.
    ASSERT_GE(lines.size(), 2u * drops);
    for (int round = 0; round < drops; ++round) {
        const std::string id = "private:probe.service-" + std::to_string(round);
        EXPECT_EQ(lines[2 * round], "init:" + id);
        EXPECT_EQ(lines[2 * round + 1], "cleanup:" + id);
    }
    EXPECT_EQ(p.s.locates(), p.s.f.client->tokens().size());
    // At most 6 locates: the five dropped scenes and the one that may be opened after the last
    // drop.
    EXPECT_LE(p.s.locates(), static_cast<std::size_t>(drops) + 1);
}

}  // namespace client_api_test
