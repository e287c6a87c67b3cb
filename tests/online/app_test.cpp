// The layer's singletons, the client's configuration and creation, the event list and the
// per-frame tick, without a backend.
#include "online/app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

#include "client/Configuration.h"
#include "client/IClient.h"
#include "foundation/Logger.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/leaderboards.h"
#include "online/metrics.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/session.h"
#include "online_kit.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Plugin.h"

namespace {

using onlinekit::LogCapture;

// Puts the platform descriptor back as the test found it.
class PlatformGuard {
public:
    // Copies the whole descriptor, because sm_platform_get() hands out the shared one by reference
    // and tests replace its hooks in place.
    PlatformGuard() : _saved(sm_platform_get()) {}
    // Runs in a destructor so that a failed ASSERT, which returns early, still restores the hooks
    // for the next test.
    ~PlatformGuard() { sm_platform_get() = _saved; }

private:
    sm_platform_t _saved;
};

// A fixed answer for the client version hook, which the configuration test then finds both in a
// parameter and in a header.
const char* version_text() { return "9.8.7"; }

// Packs the texts in the form sm_app_init reads: each ends with a zero byte and one more zero ends
// the list. {"a", "b"} becomes a, 0, b, 0, 0. With an empty first text the block starts with a
// zero, which looks the same as an empty list.
std::string endpoints_text(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts) all += text + '\0';
    return all + '\0';
}

TEST(OnlineApp, InitSelectsTheGivenEndpointsWhenTheFirstIsNotEmpty)
{
    LogCapture log;
    const std::vector<std::string> builtin = sm_endpoint_set(0);
    EXPECT_EQ(builtin.front(), "http://127.0.0.1:48080");
    EXPECT_EQ(builtin.size(), 3u);

    const std::string first_empty = endpoints_text({"", "x"});
    // Both values are noted first because the endpoint choice outlives a tear-down and may already
    // have been changed by an earlier test.
    const int index_before = sm_endpoint_set_index();
    const std::vector<std::string> set_before = sm_endpoint_set(1);
    sm_app_init(nullptr, first_empty.c_str());
    EXPECT_EQ(sm_endpoint_set_index(), index_before);
    EXPECT_EQ(sm_endpoint_set(1), set_before);
    sm_app_destroy();

    const std::string given = endpoints_text({"a", "b"});
    sm_app_init(nullptr, given.c_str());
    EXPECT_EQ(sm_endpoint_set_index(), 1);
    EXPECT_EQ(sm_endpoint_set(1), (std::vector<std::string>{"a", "b"}));
    sm_app_destroy();
    // Null keeps the choice made before, so set 1 stays selected even though the layer was
    // destroyed in between.
    sm_app_init(nullptr, nullptr);
    EXPECT_EQ(sm_endpoint_set_index(), 1);
    EXPECT_EQ(sm_endpoint_set(1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sm_endpoint_set(0), builtin);
}

TEST(OnlineApp, CreationBuildsEverySingletonInItsResetState)
{
    LogCapture log;
    sm_app_create(nullptr);
    ASSERT_TRUE(sm_layer.app);
    // This copy keeps the record alive past the tear-down below, which is why its event list can
    // still hold the party at the end.
    const auto app = sm_layer.app;
    EXPECT_TRUE(app->client);
    EXPECT_TRUE(app->dispatcher);
    // The record holds its services weakly, so this also shows that something else, made during
    // creation, keeps the service alive.
    EXPECT_FALSE(app->users.expired());
    // Creation writes the state into the request without beginning it: state 1, yet not active.
    EXPECT_EQ(app->connect_req.value.state, 1);
    EXPECT_FALSE(app->connect_req.active());
    EXPECT_TRUE(LogCapture::has("sm_19 (0, 1)"));
    ASSERT_TRUE(sm_layer.party && sm_layer.session && sm_layer.metrics && sm_layer.party_list);
    EXPECT_EQ(sm_layer.party->capacity, 2);
    EXPECT_EQ(sm_layer.party->local_member, -1);
    EXPECT_EQ(sm_layer.party->handles.size(), 1u);  // the party tick
    EXPECT_FALSE(LogCapture::has("sm_28"));          // the party service is built in
    EXPECT_EQ(sm_layer.session->local_slot, -1);
    EXPECT_TRUE(sm_layer.session->spectate);
    EXPECT_TRUE(sm_layer.session->session_req.value.cancel_source);
    EXPECT_EQ(sm_layer.metrics->tick_handles.size(), 1u);
    // The list holds exactly the two entries whose handles the party and the metrics keep. A new
    // singleton with a tick of its own changes this count.
    EXPECT_EQ(app->events->items.size(), 2u);  // party tick, metrics tick
    for (int board = 0; board < 3; ++board) {
        ASSERT_TRUE(sm_layer.leaderboards[board]);
        EXPECT_EQ(sm_layer.leaderboards[board]->board, board);
        EXPECT_EQ(sm_layer.leaderboards[board]->max_rows, 9);
        EXPECT_EQ(sm_layer.leaderboards[board]->group, 0);
    }
    // A second creation changes nothing.
    sm_app_create(nullptr);
    EXPECT_EQ(sm_layer.app, app);

    int destroyed = 0;
    // The hook's lambda captures nothing and reaches the local count through this static pointer.
    static int* counter = nullptr;
    counter = &destroyed;
    sm_hooks.sm_hook_layer_destroyed = [] { ++*counter; };
    std::weak_ptr<sm_app_t> weak_app = app;
    std::weak_ptr<sm_party_t> weak_party = sm_layer.party;
    sm_app_destroy();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(sm_layer.app || sm_layer.party || sm_layer.session || sm_layer.metrics || sm_layer.party_list ||
                 sm_layer.leaderboards[0]);
    EXPECT_FALSE(weak_party.expired());  // the old record's event list still holds its tick
}

TEST(OnlineApp, TheFailReasonOutlivesATearDown)
{
    LogCapture log;
    sm_app_create(nullptr);
    // Written straight into the record, as no sign-in runs here. The tear-down copies it out and
    // the next creation puts it back without logging it as a change.
    sm_layer.app->connect_req.value.fail_reason = 2;
    sm_app_destroy();
    EXPECT_EQ(sm_saved_fail_reason(), 2);
    sm_app_create(nullptr);
    EXPECT_EQ(sm_layer.app->connect_req.value.fail_reason, 2);
    EXPECT_FALSE(LogCapture::has("sm_20 (0, 2)"));
    sm_app_destroy();
    // The first call saves 2 from the live record once more. The second finds no record and leaves
    // 0, so a reason survives one tear-down but not two in a row.
    sm_app_destroy();
    EXPECT_EQ(sm_saved_fail_reason(), 0);
}

TEST(OnlineApp, EventListRunsInOrderAndSkipsRemovedEntries)
{
    auto list = std::make_shared<sm_event_list_t>();
    std::vector<int> calls;
    // Declared outside the entries so that a running entry can drop its own handle or another's.
    // Dropping a handle is what removes its entry.
    sm_handle_t handles[4];
    for (int i = 0; i < 4; ++i) {
        handles[i] = sm_event_list_add(list, {nullptr, [&calls, &handles, i](std::shared_ptr<void>, float,
                                                                             const std::shared_ptr<sm_app_t>&) {
                                                   calls.push_back(i);
                                                   // Entry 1 removes entry 2 and itself while the list runs.
                                                   if (i == 1) {
                                                       handles[2].reset();
                                                       handles[1].reset();
                                                   }
                                               }});
    }
    sm_event_list_run(list, 0.016f, nullptr);
    // Entry 2 was removed before its turn and is skipped, while entry 3 still runs: removal during
    // a run must not disturb the position in the list.
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 3}));
    calls.clear();
    handles[0].reset();
    sm_event_list_run(list, 0.016f, nullptr);
    EXPECT_EQ(calls, (std::vector<int>{3}));
    // A handle that outlives its list is harmless.
    list.reset();
    // The list is already gone, so the handle has to notice that before it tries to remove its
    // entry.
    handles[3].reset();
}

TEST(OnlineApp, ATickWithoutDispatcherRunsOnlyTheFrameHook)
{
    LogCapture log;
    PlatformGuard guard;
    // A bare record has an event list but no dispatcher, which is the state this test needs and
    // sm_app_create doesn't give.
    auto app = std::make_shared<sm_app_t>();
    int entries = 0, frames = 0;
    // The handle has to be kept: as a discarded temporary it would remove the entry at once and
    // the count would stay 0 for the wrong reason.
    auto handle = sm_event_list_add(app->events,
                                    {nullptr, [&entries](std::shared_ptr<void>, float, const std::shared_ptr<sm_app_t>&) { ++entries; }});
    sm_platform_get().frame_hook = [&frames](const std::shared_ptr<sm_app_t>&, float) { ++frames; };
    sm_app_tick(app, 0.016f);
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(frames, 1);
    // With a dispatcher in place the same tick runs the entries as well. The frame hook runs
    // either way, so it reaches 2 while the entries reach 1.
    app->dispatcher = std::make_shared<Galewind::MainThreadActionDispatcher>();
    sm_app_tick(app, 0.016f);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(frames, 2);
}

TEST(OnlineApp, AFlaggedDeferredSignOutRebuildsTheLayer)
{
    LogCapture log;
    sm_app_create(nullptr);
    const auto old_app = sm_layer.app;
    old_app->deferred_signout = true;
    pplx::task<int32_t> outcome = sm_app_signout_if_flagged();
    // The sign-out's steps wait on the old record's dispatcher, so the test drives that one
    // through its own copy. Once the layer is rebuilt, sm_layer.app names a different record.
    ASSERT_TRUE(onlinekit::pump_until([&] {
        old_app->dispatcher->update(std::chrono::milliseconds(10));
        return outcome.is_done();
    }));
    EXPECT_EQ(outcome.get(), 1);
    ASSERT_TRUE(sm_layer.app);
    EXPECT_NE(sm_layer.app, old_app);
    EXPECT_NE(sm_layer.app->client, old_app->client);
    // The rebuilt record must start unflagged, or the next call would sign out and rebuild again.
    EXPECT_FALSE(sm_layer.app->deferred_signout);
    // Unflagged: 0, the layer stays.
    const auto app = sm_layer.app;
    pplx::task<int32_t> unflagged = sm_app_signout_if_flagged();
    ASSERT_TRUE(onlinekit::pump_until([&] { return unflagged.is_done(); }));
    EXPECT_EQ(unflagged.get(), 0);
    EXPECT_EQ(sm_layer.app, app);
}

// A frame queues tasks on the layer's dispatcher that hold it as their scheduler; torn down before
// the next frame, the layer still lets go of the dispatcher and its client. A task that ends on
// another thread after the tear-down still has its continuation run by a later update on the
// game thread, and only then does the dispatcher go.
TEST(OnlineApp, ATearDownBetweenFramesLetsGoOfTheDispatcherAndItsQueuedTasks)
{
    LogCapture log;
    sm_app_create(nullptr);
    ASSERT_TRUE(sm_layer.app && sm_layer.app->client);
    // Weak pointers, because a strong one held by the test would itself keep the dispatcher and
    // the client from going.
    const std::weak_ptr<Galewind::MainThreadActionDispatcher> dispatcher = sm_layer.app->dispatcher;
    const std::weak_ptr<Galewind::IClient> client = sm_layer.app->client;
    // Completed by hand further down, which fixes the order: the task ends only after the layer is
    // gone.
    pplx::task_completion_event<void> late;
    pplx::create_task(late).then([] { sm_hooks.sm_log_hook("late continuation"); },
                                 pplx::task_options(sm_app_scheduler(sm_layer.app)));
    sm_app_update(0.016f);
    sm_app_update(0.016f);
    sm_app_destroy();
    // Joining makes sure the event is set before the next check. The log is still empty then,
    // since the continuation is only queued until an update runs it.
    std::thread([&late] { late.set(); }).join();
    EXPECT_FALSE(LogCapture::has("late continuation"));
    ASSERT_TRUE(onlinekit::pump_until([&dispatcher] { return dispatcher.expired(); }, 5000));
    EXPECT_TRUE(client.expired());
    EXPECT_EQ(LogCapture::count("late continuation"), 1);
    // Checks the thread of each captured line, so a continuation that ran directly on the
    // completing thread would fail here.
    for (const onlinekit::LogLine& line : LogCapture::entries())
        EXPECT_EQ(line.thread, std::this_thread::get_id()) << line.text;
}

// Work queued on the layer's dispatcher that holds the app record itself (as the sign-out's steps
// do) and has not run when the layer is torn down: the updates still run it, and the record goes
// with its client (and the client's transport and its thread) instead of holding itself for good.
TEST(OnlineApp, ATearDownLetsGoOfTheRecordThatItsQueuedWorkHolds)
{
    LogCapture log;
    sm_app_create(nullptr);
    ASSERT_TRUE(sm_layer.app && sm_layer.app->client);
    std::weak_ptr<sm_app_t> app = sm_layer.app;
    const std::weak_ptr<Galewind::IClient> client = sm_layer.app->client;
    // Closes a ring: the record holds the dispatcher, the dispatcher holds this work, and the work
    // holds the record. Only running or dropping the work breaks it.
    pplx::create_task([held = sm_layer.app] { sm_hooks.sm_log_hook("queued work"); },
                      pplx::task_options(sm_app_scheduler(sm_layer.app)));
    sm_app_destroy();
    // Still alive straight after the tear-down, which proves that the queued work really holds the
    // record.
    EXPECT_FALSE(app.expired());
    ASSERT_TRUE(onlinekit::pump_until([&app] { return app.expired(); }, 5000));
    EXPECT_TRUE(client.expired());
    // Exactly one run: the ring was broken by running the work, not by throwing it away.
    EXPECT_EQ(LogCapture::count("queued work"), 1);
}

TEST(OnlineApp, ASignOutWhileNotSignedInStillTearsTheLayerDown)
{
    LogCapture log;
    sm_app_create(nullptr);
    const auto app = sm_layer.app;
    // No task is kept to wait on, so the loop below watches for the layer's pointer to become
    // empty. The local copy of the record keeps its dispatcher usable until then.
    sm_app_signout();
    ASSERT_TRUE(onlinekit::pump_until([&] {
        app->dispatcher->update(std::chrono::milliseconds(10));
        return !sm_layer.app;
    }));
    EXPECT_TRUE(LogCapture::has("sm_04"));
    // A missing record gives a clock of 0 and logs "sm_40". A record without a client also gives 0
    // but logs "sm_01".
    EXPECT_EQ(sm_app_server_clock(nullptr), 0);
    EXPECT_TRUE(LogCapture::has("sm_40"));
}

TEST(OnlineConfiguration, TheBuiltConfiguration)
{
    LogCapture log;
    PlatformGuard guard;
    sm_hooks.sm_hook_client_version = version_text;
    sm_platform_use_storefront();
    // Without a lobby id there are five options; a lobby id adds a sixth at the end.
    sm_option_list_t options = sm_client_options(nullptr);
    EXPECT_EQ(options.size(), 5u);
    // The first number picks the destination: 1 goes to the token request headers, 0 to the
    // additional parameters, and the unknown 3 is dropped. For a header given twice the later
    // value wins, and an empty header value leaves the header out.
    options.push_back({1, "x-twice", "first"});
    options.push_back({1, "x-twice", "second"});
    options.push_back({1, "x-empty", ""});
    options.push_back({0, "extra.key", "v"});
    options.push_back({3, "other.kind", "v"});
    const auto configuration =
            sm_client_configure({"http://first", "", "http://third"}, "acc", "app", options, nullptr);
    // The empty endpoint in the middle is dropped and the others keep their order.
    EXPECT_EQ(configuration->serverEndpoints, (std::vector<std::string>{"http://first", "http://third"}));
    EXPECT_EQ(configuration->account, "acc");
    EXPECT_EQ(configuration->application, "app");
    EXPECT_STREQ(configuration->headersVersion, "5.0.2");
    EXPECT_EQ(configuration->endpointSelectionMode, 0);
    EXPECT_TRUE(configuration->synchronisedClock);
    EXPECT_EQ(configuration->logger, Galewind::NullLogger::instance());
    EXPECT_EQ(configuration->tunnelServerPort, 7777);
    EXPECT_EQ(configuration->connectionTimeout, 15000);
    EXPECT_TRUE(configuration->encryptionEnabled);
    EXPECT_EQ(configuration->additionalParameters.at("gameVersion.clientVersion"), "9.8.7");
    EXPECT_EQ(configuration->additionalParameters.at("extra.key"), "v");
    EXPECT_EQ(configuration->additionalParameters.count("other.kind"), 0u);
    const std::map<std::string, std::string> headers = {
            {"x-mf2-platform", "storefront"}, {"x-mf2-account-option", "mf2-standard"},
            {"x-mf2-client-version", "9.8.7"}, {"x-mf2-build", "release"},
            {"x-mf2-app-id", "480"},           {"x-twice", "second"},
    };
    // Compares the whole map, so a header that should have been left out, such as "x-empty", fails
    // here too.
    EXPECT_EQ(configuration->tokenRequestHeaders, headers);
    EXPECT_EQ(configuration->additionalParameters.count("steam.connectLobby"), 0u);
    // Nothing of the headers or the account option reaches the log.
    for (const std::string& line : LogCapture::lines()) {
        EXPECT_EQ(line.find("mf2-standard"), std::string::npos) << line;
        EXPECT_EQ(line.find("release"), std::string::npos) << line;
    }

    // With no endpoints given, the list still holds one entry, an empty string, so its first
    // element exists.
    const auto none = sm_client_configure({}, "acc", "app", {}, nullptr);
    EXPECT_EQ(none->serverEndpoints, (std::vector<std::string>{""}));
}

TEST(OnlineConfiguration, TheStartUpLobbyId)
{
    LogCapture log;
    PlatformGuard guard;
    sm_platform_use_storefront();
    // An id counts when it begins with a number that fits: leading blanks and trailing letters
    // pass, while a text without digits and a number too large for 64 bits are refused.
    const struct {
        const char* id;
        bool accepted;
    } cases[] = {{"109775241234567890", true}, {"  42", true}, {"123abc", true}, {"lobby", false},
                 {"99999999999999999999999", false}};
    for (const auto& c : cases) {
        LogCapture::clear();
        // A fresh record for each row, as a join left pending by an accepted id would hide a wrong
        // result in the next.
        auto app = std::make_shared<sm_app_t>();
        const sm_option_list_t options = sm_client_options(c.id);
        ASSERT_EQ(options.size(), 6u);
        EXPECT_EQ(options.back().kind, 2);
        const auto configuration = sm_client_configure({"http://e"}, "a", "b", options, app);
        const auto found = configuration->additionalParameters.find("steam.connectLobby");
        if (c.accepted) {
            ASSERT_NE(found, configuration->additionalParameters.end()) << c.id;
            // The text is passed on as it was given and not as the parsed number, so "  42" keeps
            // its blanks.
            EXPECT_EQ(found->second, c.id);
            EXPECT_TRUE(app->pending_join) << c.id;
            EXPECT_FALSE(LogCapture::has("sm_65")) << c.id;
        } else {
            EXPECT_EQ(found, configuration->additionalParameters.end()) << c.id;
            EXPECT_FALSE(app->pending_join) << c.id;
            // The code is the whole log output, so the refused id itself is not written there.
            EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_65"}) << c.id;
        }
    }
}

class ThrowingPlugin : public Galewind::IPlugin {
public:
    Galewind::PluginDescription getDescription() override { return {"Throwing", "1"}; }
    // Throws while the client is being put together. The message carries printf conversions so
    // that the test can tell whether it is logged as plain text or used as a format.
    void registerClientDependencies(Galewind::ContainerBuilder&) override { throw std::runtime_error("plugin %s%n broke"); }
};

TEST(OnlineConfiguration, PluginsRunInTheirOrderAfterTheRpcPlugin)
{
    LogCapture log;
    PlatformGuard guard;
    // Static because the hook's lambda captures nothing.
    static std::shared_ptr<Galewind::Configuration> seen;
    sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                          const sm_option_list_t& options, const std::shared_ptr<sm_app_t>& app) {
        // The replaced hook still has to do the storefront's own work, or its plugin would be
        // missing from the end of the list.
        sm_platform_storefront_configure(configuration, options, app);
        seen = configuration;
    };
    sm_app_create(nullptr);
    ASSERT_TRUE(seen);
    std::vector<std::string> names;
    // The list holds raw pointers that the client deletes when it goes, so the names are read
    // before the tear-down.
    for (Galewind::IPlugin* plugin : seen->plugins) names.push_back(plugin->getDescription().name);
    // The service plugins built into this program in the client's order, the storefront's last.
    EXPECT_EQ(names, (std::vector<std::string>{"RPC", "Users", "Party", "GameFinder", "GameVersion", "GameSession",
                                               "Leaderboard", "Friends", "Profile", "Spectate", "Steam"}));
    ASSERT_TRUE(sm_layer.app && sm_layer.app->client);
    EXPECT_FALSE(sm_layer.app->users.expired());
    EXPECT_FALSE(sm_layer.app->game_session.expired());
    EXPECT_FALSE(sm_layer.app->party_api.expired());
    EXPECT_FALSE(sm_layer.app->profiles_api.expired());
    EXPECT_FALSE(sm_layer.app->leaderboard.expired());
    EXPECT_FALSE(sm_layer.app->game_finder.expired());
    sm_app_destroy();
    // A static would otherwise hold the configuration until the program ends.
    seen.reset();
}

// Counts the instances that go.
class CountedPlugin : public Galewind::IPlugin {
public:
    ~CountedPlugin() override { ++destroyed; }
    Galewind::PluginDescription getDescription() override { return {"Counted", "1"}; }
    // Belongs to the class, so it outlives the instances it counts and is set back to 0 before
    // each part.
    static inline int destroyed = 0;
};

TEST(OnlineConfiguration, ThePluginsGoWithAConfigurationThatMadeNoClientElseWithTheClient)
{
    LogCapture log;
    PlatformGuard guard;
    static std::shared_ptr<Galewind::Configuration> kept;
    sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                          const sm_option_list_t&, const std::shared_ptr<sm_app_t>&) {
        configuration->addPlugin(new CountedPlugin());
        kept = configuration;
    };
    CountedPlugin::destroyed = 0;
    // The returned configuration is dropped at once, which leaves "kept" as its last holder.
    // Resetting that destroys the configuration, and the plugin with it.
    sm_client_configure({"http://e"}, "a", "b", {}, nullptr);
    kept.reset();
    EXPECT_EQ(CountedPlugin::destroyed, 1);

    // Made into a client: the client deletes them when it goes, the configuration outliving it does not.
    CountedPlugin::destroyed = 0;
    sm_app_create(nullptr);
    ASSERT_TRUE(sm_layer.app && sm_layer.app->client);
    sm_app_destroy();
    // The plugin goes only once the client does, and that can take a few updates after the
    // tear-down, hence the wait.
    EXPECT_TRUE(onlinekit::pump_until([] { return CountedPlugin::destroyed == 1; }, 5000));
    ASSERT_TRUE(kept);
    kept.reset();
    // The count stays at 1: a configuration whose plugins went to a client must not delete them a
    // second time.
    EXPECT_EQ(CountedPlugin::destroyed, 1);
}

TEST(OnlineConfiguration, AClientThatCannotBeMadeLeavesTheLayerWithoutOne)
{
    LogCapture log;
    PlatformGuard guard;
    sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                          const sm_option_list_t&, const std::shared_ptr<sm_app_t>&) {
        configuration->addPlugin(new ThrowingPlugin());
    };
    // The plugin's exception stays inside the creation. The layer exists afterwards without a
    // client, its weak service pointers are empty and the connect state is 0 instead of the usual
    // 1.
    sm_app_create(nullptr);
    ASSERT_TRUE(sm_layer.app);
    EXPECT_FALSE(sm_layer.app->client);
    EXPECT_TRUE(sm_layer.app->users.expired());
    EXPECT_TRUE(LogCapture::has("plugin %s%n broke"));
    EXPECT_EQ(sm_layer.app->connect_req.value.state, 0);
    LogCapture::clear();
    EXPECT_EQ(sm_app_server_clock(sm_layer.app), 0);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_01"});
}

TEST(OnlineConfiguration, TheUnobservedFailureHandlerIsInstalledOnceAcrossRecreations)
{
    LogCapture log;
    // A handler added on each round would report a single failure five times, which the count of 1
    // below would catch.
    for (int i = 0; i < 5; ++i) {
        sm_app_create(nullptr);
        sm_app_destroy();
    }
    LogCapture::clear();
    {
        // Dropped unread: the failure report's handler logs it.
        auto unread = pplx::task_from_exception<void>(std::runtime_error("unread failure"));
    }
    EXPECT_EQ(LogCapture::count("unread failure"), 1);
}

TEST(OnlineConnectionState, BackendStatesMapOntoTheConnectState)
{
    LogCapture log;
    auto app = std::make_shared<sm_app_t>();
    // Events 0 to 5 lead to states 1, 3, 4, 6, 7 and 8; others, here 9 and -1, keep the state.
    // From state 4 each event but 2 also asks for a deferred sign-out, even -1, which leaves the
    // state at 4.
    const struct {
        int32_t from;
        int32_t event;
        int32_t to;
        bool deferred;
    } cases[] = {
            {2, 0, 1, false}, {2, 1, 3, false}, {3, 2, 4, false}, {4, 2, 4, false}, {4, 5, 8, true},
            {4, 0, 1, true},  {4, 3, 6, true},  {2, 4, 7, false}, {3, 9, 3, false}, {4, -1, 4, true},
    };
    for (const auto& c : cases) {
        // An idle request ignores events, so it has to begin before the row's starting state means
        // anything.
        app->connect_req.begin();
        app->connect_req.value.state = c.from;
        app->deferred_signout = false;
        LogCapture::clear();
        sm_app_on_connection_state(app, c.event);
        EXPECT_EQ(app->connect_req.value.state, c.to) << c.from << " + " << c.event;
        EXPECT_EQ(app->deferred_signout, c.deferred) << c.from << " + " << c.event;
        // One line for a change and none otherwise, so 4 + -1 raises the flag without logging.
        EXPECT_EQ(LogCapture::lines().size(), c.from == c.to ? 0u : 1u) << c.from << " + " << c.event;
    }
    // Idle: code 4, nothing changes; gone: code 40.
    app->connect_req.clear();
    LogCapture::clear();
    sm_app_on_connection_state(app, 2);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_04"});
    // The handler takes the record weakly, so an event that arrives after the record is gone is
    // logged and dropped.
    std::weak_ptr<sm_app_t> weak = app;
    app.reset();
    LogCapture::clear();
    sm_app_on_connection_state(weak, 2);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_40"});
}

TEST(OnlineConnectionState, ASignInOrSignOutThatCannotStartIsRefused)
{
    LogCapture log;
    sm_app_create(nullptr);
    const auto app = sm_layer.app;
    // Runs a worker to its end and turns the outcome into text: "ok", or the message of the
    // exception that get() rethrows. The worker's steps may be queued on the record's dispatcher,
    // so it is updated while waiting.
    const auto text_of = [&app](pplx::task<void> task) {
        std::string text = "ok";
        onlinekit::pump_until([&task, &app] {
            app->dispatcher->update(std::chrono::milliseconds(5));
            return task.is_done();
        });
        try {
            task.get();
        } catch (const std::exception& e) {
            text = e.what();
        }
        return text;
    };
    // The connect request is idle here, so there is no sign-in to undo.
    EXPECT_EQ(text_of(sm_app_signout_worker(app)), "sm_04");
    app->connect_req.begin();
    app->connect_req.value.state = 4;
    LogCapture::clear();
    EXPECT_EQ(text_of(sm_app_login_worker(app)), "sm_05");
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_05"});
    // A refused sign-in must leave the existing connection's state as it was.
    EXPECT_EQ(app->connect_req.value.state, 4);
    app->signout_req.begin();
    EXPECT_EQ(text_of(sm_app_signout_worker(app)), "sm_05");
    app->signout_req.clear();
    // Empties the weak pointer to stand for a client that is gone. The connect request is still
    // active at 4, so the sign-out passes its other checks and stops at the missing service.
    app->users.reset();
    EXPECT_EQ(text_of(sm_app_signout_worker(app)), "sm_29");
    // The request has to be idle again, or the sign-in would stop at "sm_05" before it looks for
    // the service.
    app->connect_req.clear();
    EXPECT_EQ(text_of(sm_app_login_worker(app)), "sm_29");
}

TEST(OnlineSession, AResetCancelsThePeerWaitAndClearsTheRecord)
{
    LogCapture log;
    sm_app_create(nullptr);  // installs the unobserved-failure handler
    sm_app_destroy();
    LogCapture::clear();
    {
        sm_session_t session;
        session.kind = 2;
        session.session_id = "token";
        session.local_slot = 1;
        session.slot_map[0] = 1;
        session.players[1].profile.user_id = "u";
        // Has to wait on the event before the reset, so that there is a pending task for the reset
        // to cancel.
        auto waiter = pplx::create_task(*session.peer_wait);
        const uint64_t generation = session.generation;
        const auto spectate = session.spectate;
        sm_session_reset(session, false);
        EXPECT_TRUE(waiter.is_done());
        EXPECT_THROW(waiter.get(), pplx::task_canceled);
        // The number grows by exactly one for a reset, so a copy taken earlier no longer matches.
        EXPECT_EQ(session.generation, generation + 1);
        EXPECT_FALSE(sm_session_is_open(session));
        EXPECT_EQ(session.kind, 0);
        EXPECT_EQ(session.local_slot, -1);
        // The reset puts a new object in place and doesn't clear the old one, so a holder of the
        // old one keeps it apart from the next session.
        EXPECT_NE(session.spectate, spectate);
        EXPECT_EQ(session.players[1].profile.user_id, "u");  // kept without the full flag
        // The full flag also clears the players and the slot map, which the first reset left
        // alone.
        sm_session_reset(session, true);
        EXPECT_EQ(session.players[1].profile.user_id, "");
        EXPECT_EQ(session.slot_map[0], 0);
    }
    // Cancelled waits that nobody awaited are not reported as unobserved failures.
    EXPECT_TRUE(LogCapture::lines().empty());
}

}  // namespace
