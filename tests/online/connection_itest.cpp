// The layer's connection against the local test backend: sign-in, the connection states, the
// server clock, sign-out and the rebuild after a dropped connection, with the storefront's set-up
// and a test sign-in plugin in place of the storefront ticket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

#include "../backend/kit/live_signin.h"
#include "client/IClient.h"
#include "layer_driver_process.h"
#include "online/app.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/leaderboards.h"
#include "online/metrics.h"
#include "online_kit.h"
#include "runtime/ActionDispatcher.h"
#include "storefront/storefront.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using onlinekit::LogCapture;

std::thread::id game_thread;

std::string endpoints_text(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts) all += text + '\0';
    return all + '\0';
}

class OnlineConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_thread = std::this_thread::get_id();
        _saved = sm_platform_get();
        sm_platform_use_storefront();
        sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                              const sm_option_list_t& options, const std::shared_ptr<sm_app_t>& app) {
            sm_platform_storefront_configure(configuration, options, app);
            configuration->addPlugin(new backendkit::LiveAuthPlugin("alice"));
        };
    }
    void TearDown() override
    {
        sm_app_destroy();
        sm_platform_get() = _saved;
        for (const onlinekit::LogLine& line : LogCapture::entries())
            EXPECT_EQ(line.thread, game_thread) << "logged off the game thread: " << line.text;
    }

    void start(const std::string& endpoint)
    {
        const std::string endpoints = endpoints_text({endpoint});
        sm_app_init(nullptr, endpoints.c_str());
        ASSERT_TRUE(sm_layer.app);
        ASSERT_TRUE(sm_layer.app->client);
    }

    static int32_t state() { return sm_layer.app ? sm_layer.app->connect_req.value.state : -1; }

    // Starts a sign-in and pumps until the state is `until`.
    static bool sign_in(int32_t until = 4, int timeout_ms = 15000)
    {
        sm_app_login_worker(sm_layer.app)
                .then([](pplx::task<void> t) { sm_task_check(t, -1); }, pplx::task_options(sm_app_scheduler(sm_layer.app)));
        return onlinekit::pump_until([until] { return state() == until; }, timeout_ms);
    }

    static std::vector<std::string> state_log() { return LogCapture::transitions("sm_19"); }

    LogCapture _log;
    sm_platform_t _saved;
};

TEST_F(OnlineConnection, SignInFollowsTheBackendsStatesAndSignOutEndsAtOne)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    LogCapture::clear();
    ASSERT_TRUE(sign_in()) << "state " << state();
    ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_09"); }));
    const std::vector<std::string> lines = LogCapture::lines();
    EXPECT_EQ(lines.front(), "sm_38");
    EXPECT_EQ(state_log(), (std::vector<std::string>{"sm_19 (1, 2)", "sm_19 (2, 3)", "sm_19 (3, 4)"}));
    EXPECT_EQ(sm_layer.app->local_user_id, "u1");
    EXPECT_TRUE(sm_layer.app->connect_req.active());

    // The server clock, within 20 ms of the backend's.
    const auto before = std::chrono::steady_clock::now();
    backend.command("clock");
    const int64_t ours = sm_app_server_clock(sm_layer.app);
    const auto event = backend.waitForEvent("clock");
    ASSERT_TRUE(event);
    const auto asked = std::chrono::steady_clock::now() - before;
    const double slack = 20.0 + std::chrono::duration<double, std::milli>(asked).count();
    EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(event->number("ms")), slack);

    // Sign-out: 5, then 1, both requests idle; the layer stays.
    LogCapture::clear();
    bool done = false;
    sm_app_signout_worker(sm_layer.app)
            .then([&done](pplx::task<void> t) { done = sm_task_check(t, -2); },
                  pplx::task_options(sm_app_scheduler(sm_layer.app)));
    ASSERT_TRUE(onlinekit::pump_until([&done] { return done; }));
    EXPECT_EQ(state_log(), (std::vector<std::string>{"sm_19 (4, 5)", "sm_19 (5, 1)"}));
    EXPECT_EQ(LogCapture::lines().front(), "sm_39");
    EXPECT_FALSE(sm_layer.app->connect_req.active());
    EXPECT_FALSE(sm_layer.app->signout_req.active());
    LogCapture::clear();
    EXPECT_EQ(sm_app_server_clock(sm_layer.app), 0);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_04"});

    // Signed in again, the game's logout tears the layer down.
    ASSERT_TRUE(sign_in());
    sm_app_signout();
    ASSERT_TRUE(onlinekit::pump_until([] { return !sm_layer.app; }));
}

// The game's logout tears the layer down; a layer built right afterwards in the same process,
// with a client of its own, signs in as the first did.
TEST_F(OnlineConnection, ALayerBuiltRightAfterALogoutTearDownSignsIn)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    const std::weak_ptr<Galewind::IClient> first = sm_layer.app->client;
    sm_app_signout();
    ASSERT_TRUE(onlinekit::pump_until([] { return !sm_layer.app; }));
    start(backend.httpEndpoint());
    LogCapture::clear();
    ASSERT_TRUE(sign_in(4, 15000)) << "state " << state();
    EXPECT_EQ(state_log(), (std::vector<std::string>{"sm_19 (1, 2)", "sm_19 (2, 3)", "sm_19 (3, 4)"}));
    ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_09"); }));
    EXPECT_FALSE(sm_layer.app->local_user_id.empty());
    // The first client went once the updates had run what its tasks left.
    EXPECT_TRUE(onlinekit::pump_until([&first] { return first.expired(); }, 5000));
}

TEST_F(OnlineConnection, TheSignedInCountFollowsASecondClient)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in());
    ASSERT_TRUE(onlinekit::pump_until([] { return sm_metric_get_users_count(0) == 1; })) << sm_metric_get_users_count(0);
    backendkit::LiveClientOptions options;
    options.user = "bob";
    backendkit::LiveClient other(backend.httpEndpoint(), options);
    other.users->login().get();
    // Twenty seconds of the layer's clock later the count is asked again.
    sm_app_update(20.0f);
    ASSERT_TRUE(onlinekit::pump_until([] { return sm_metric_get_users_count(0) == 2; })) << sm_metric_get_users_count(0);
    EXPECT_EQ(sm_metric_get_users_count(1), 0u);
    EXPECT_EQ(sm_metric_get_users_count(3), 0u);
}

TEST_F(OnlineConnection, ARefusedSignInEndsInStateNineWithItsReason)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        int32_t reason;
    } cases[] = {
            {"refused by the server", {"--login", "refuse:nope"}, 1},
            {"a bad game version", {"--require-version", "9"}, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--raknet-port", "0", "--http-port", "0"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        mf2test::TestBackend backend(arguments);
        ASSERT_TRUE(backend.ready()) << c.name;
        start(backend.httpEndpoint());
        LogCapture::clear();
        ASSERT_TRUE(sign_in(9)) << c.name << ": state " << state();
        EXPECT_EQ(sm_layer.app->connect_req.value.fail_reason, c.reason) << c.name;
        EXPECT_FALSE(sm_layer.app->connect_req.active()) << c.name;
        EXPECT_TRUE(sm_layer.app->connect_req.cancel_handlers.empty()) << c.name;
        EXPECT_EQ(LogCapture::count("sm_10"), 1) << c.name;
        // Only codes and transitions reach the log, never the server's text.
        for (const std::string& line : LogCapture::lines())
            EXPECT_EQ(line.rfind("sm_", 0), 0u) << c.name << ": " << line;

        // The next sign-in starts from reason 0 and shows the pair 1, 2.
        backend.command("login-mode accept");
        LogCapture::clear();
        if (c.options.front() == "--require-version") {
            sm_app_destroy();
            continue;  // this backend refuses the version whatever the mode
        }
        ASSERT_TRUE(sign_in()) << c.name << ": state " << state();
        const auto reasons = LogCapture::transitions("sm_20");
        ASSERT_FALSE(reasons.empty()) << c.name;
        EXPECT_EQ(reasons.front(), "sm_20 (" + std::to_string(c.reason) + ", 0)") << c.name;
        EXPECT_EQ(state_log().front(), "sm_19 (1, 2)") << c.name;
        sm_app_destroy();
    }
}

TEST_F(OnlineConnection, AMalformedSignInAnswerOnlyLogsCodes)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--login", "malformed"});
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    LogCapture::clear();
    // The users service takes it for a passing failure and tries again.
    ASSERT_TRUE(sign_in(3)) << "state " << state();
    // The attempt in state 3 reaches the backend in its own time (a loaded machine takes seconds).
    bool answered = false;
    EXPECT_TRUE(onlinekit::pump_until([&] {
        for (const std::string& line : backend.takeLines()) answered |= line.find("\"malformed\"") != std::string::npos;
        return answered;
    }, 15000));
    onlinekit::pump_for(500);  // the answer handled: still no sign-in
    EXPECT_FALSE(LogCapture::has("sm_09"));
    for (const std::string& line : LogCapture::lines()) EXPECT_EQ(line.rfind("sm_", 0), 0u) << line;
    sm_app_signout();
    ASSERT_TRUE(onlinekit::pump_until([] { return !sm_layer.app; }));
}

TEST_F(OnlineConnection, AClosedPortKeepsTheSignInRetryingWithoutBlockingTheFrame)
{
    // A port that was free a moment ago and that nothing listens on.
    int closed_port = 0;
    {
        mf2test::TestBackend probe({"--raknet-port", "0", "--http-port", "0"});
        ASSERT_TRUE(probe.ready());
        const std::string endpoint = probe.httpEndpoint();
        closed_port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
    }
    start("http://127.0.0.1:" + std::to_string(closed_port));
    LogCapture::clear();
    ASSERT_TRUE(sign_in(3, 5000)) << "state " << state();
    std::chrono::steady_clock::duration longest{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) {
        const auto start = std::chrono::steady_clock::now();
        sm_app_update(0.005f);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state(), 3);
    // A frame that waited for an attempt would wait out the second between attempts, or the whole
    // sign-in; a frame that only hands work on is far shorter, whatever the machine's load.
    const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    EXPECT_LT(longest_ms, 1000);
    std::printf("the longest frame while the sign-in retried: %lld ms\n", static_cast<long long>(longest_ms));
    EXPECT_FALSE(LogCapture::has("sm_09"));
    EXPECT_FALSE(LogCapture::has("sm_10"));

    bool finished = false;
    sm_app_signout_worker(sm_layer.app)
            .then(
                    [&finished](pplx::task<void> t) {
                        sm_task_check(t, -1);
                        finished = true;
                    },
                    pplx::task_options(sm_app_scheduler(sm_layer.app)));
    ASSERT_TRUE(onlinekit::pump_until([&finished] { return finished; }));
    EXPECT_EQ(state(), 1);
    EXPECT_FALSE(sm_layer.app->connect_req.active());
    EXPECT_FALSE(sm_layer.app->signout_req.active());
}

TEST_F(OnlineConnection, ADroppedConnectionRebuildsTheLayerForANewSignIn)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in());
    const auto old_app = sm_layer.app;
    const auto old_client = old_app->client;
    const int32_t reason = old_app->connect_req.value.fail_reason;
    backend.command("close 1");
    ASSERT_TRUE(onlinekit::pump_until([&] { return sm_layer.app && sm_layer.app != old_app; }))
            << "state " << state();
    EXPECT_NE(sm_layer.app->client, old_client);
    EXPECT_EQ(sm_layer.app->connect_req.value.fail_reason, reason);
    EXPECT_FALSE(sm_layer.app->deferred_signout);
    EXPECT_EQ(state(), 1);
    LogCapture::clear();
    ASSERT_TRUE(sign_in()) << "state " << state();
    ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_09"); }));
    // A new sign-in of a new connection: the backend names users by their connection's number, and
    // the dropped client's own reconnection may take a number before the new layer does.
    const std::string& id = sm_layer.app->local_user_id;
    EXPECT_TRUE(id.size() > 1 && id[0] == 'u' && id.find_first_not_of("0123456789", 1) == std::string::npos) << id;
    EXPECT_NE(id, "u1");
}

// Users and one board for the service scenes: alice's profile documents, and the board of the
// leaderboard name ranking ten players with alice eighth.
struct ServiceData {
    // A board of `rows` rows with the local player ("alice") at position `local`.
    explicit ServiceData(int rows = 10, int local = 8)
    {
        std::ofstream(folder.path() + "/users.json")
                << R"([{"id": "alice", "name": "Alice", "profile": {)"
                << R"("user": {"displayName": "Alice Served", "platform": "storefront"},)"
                << R"("mf2stats": {"level": 7, "rating": 1510, "bestRating": 1600, "wins": 12, "streak": 3}}}])";
        std::ofstream board(folder.path() + "/board.json");
        board << "{\"" << sm_setting(sm_setting_t::leaderboard_name) << "\": [";
        for (int position = 1; position <= rows; ++position) {
            const std::string id = position == local ? "alice" : "r" + std::to_string(position);
            board << (position > 1 ? "," : "") << R"({"id": ")" << id << R"(", "scores": {"MMR": )"
                  << 2000 - 10 * position << R"(}, "document": {"Name": "name-)" << id
                  << R"(", "PlatformIds": {"console-a": "ca-)" << id << R"(", "storefront": "sf-)" << id << R"("}}})";
        }
        board << "]}";
    }
    std::vector<std::string> args() const
    {
        return {"--raknet-port", "0", "--http-port", "0", "--users", folder.path() + "/users.json",
                "--leaderboard", folder.path() + "/board.json"};
    }
    mf2test::TempDir folder;
};

TEST_F(OnlineConnection, TheLocalProfileAfterSignInHoldsTheServedDocuments)
{
    ServiceData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    sm_profile_info_t profile;
    ASSERT_TRUE(onlinekit::pump_until([&profile] { return sm_app_get_local_profile(&profile); }));
    EXPECT_STREQ(profile.display_name, "Alice Served");
    EXPECT_EQ(profile.platform_kind, 0);
    // Words 0, 2, 3, then 6 (only score reports set it), 7 (wins) and 10 (streak).
    EXPECT_EQ(profile.stats[0], 7);
    EXPECT_EQ(profile.stats[1], 7);
    EXPECT_EQ(profile.stats[2], 1510);
    EXPECT_EQ(profile.stats[3], 0);
    EXPECT_EQ(profile.stats[4], 12);
    EXPECT_EQ(profile.stats[7], 3);
    EXPECT_TRUE(LogCapture::has("sm_62"));
    EXPECT_FALSE(LogCapture::has("sm_64"));

    // A score report empties the local profile at once; whatever the report's outcome, the
    // profile is fetched again.
    sm_session_send_score(3, 1, 1, 0);
    EXPECT_FALSE(sm_app_get_local_profile(&profile));
    ASSERT_TRUE(onlinekit::pump_until([&profile] { return sm_app_get_local_profile(&profile); }));
    EXPECT_STREQ(profile.display_name, "Alice Served");
}

// Profile answers the layer cannot read: the fetch fails with its code, the local profile stays
// empty, and only codes reach the log (never the server's bytes or the reader's text).
TEST_F(OnlineConnection, MalformedProfileAnswersOnlyLogCodes)
{
    ServiceData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready());
    const struct {
        const char* name;
        const char* reply;  // the server's answer, hex
    } cases[] = {
        {"not a map", "05"},
        {"an entry that is not an array", "81a5616c69636580"},
        {"a text where the map should be", "a6252e2573256e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(backend.commandInForce(std::string("procedure profiles Profile.GetProfiles value:") + c.reply));
        start(backend.httpEndpoint());
        LogCapture::clear();
        ASSERT_TRUE(sign_in()) << "state " << state();
        ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_07"); }));
        sm_profile_info_t profile;
        EXPECT_FALSE(sm_app_get_local_profile(&profile));
        for (const std::string& line : LogCapture::lines()) EXPECT_EQ(line.rfind("sm_", 0), 0u) << line;
        sm_app_signout();
        ASSERT_TRUE(onlinekit::pump_until([] { return !sm_layer.app; }));
    }
}

// The backend's signed-in state reaches the layer before the sign-in's completion: a board around
// the player asked for in the first update that reads state 4 is anchored on the signed-in user.
TEST_F(OnlineConnection, AQueryMadeAsTheStateFirstReadsSignedInNamesTheUser)
{
    ServiceData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    LogCapture::clear();
    ASSERT_TRUE(sign_in()) << "state " << state();
    EXPECT_EQ(sm_layer.app->local_user_id, "alice");
    sm_leaderboard_query(0, 1);
    sm_leaderboard_info_t rows;
    ASSERT_TRUE(onlinekit::pump_until([&rows] { return LogCapture::has("sm_81") && sm_leaderboard_get_rows(&rows, 0, 1); }));
    ASSERT_GE(rows.local_row, 0) << "the player's row is among them";
    EXPECT_STREQ(rows.rows[rows.local_row].user_id, "alice");
    for (int side = 0; side < 2; ++side) {
        const auto query = backend.waitForEvent("leaderboard-query");
        ASSERT_TRUE(query);
        EXPECT_EQ((*query)["anchor"], "alice");
    }
    EXPECT_EQ(sm_layer.app->local_user_id, "alice");
}

TEST_F(OnlineConnection, ALeaderboardQueryReturnsTheBackendsRows)
{
    ServiceData data;
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    sm_leaderboard_query(0, 0);
    sm_leaderboard_info_t rows;
    ASSERT_TRUE(onlinekit::pump_until([&rows] { return LogCapture::has("sm_81") && sm_leaderboard_get_rows(&rows, 0, 0); }));
    ASSERT_EQ(rows.row_count, 9);
    for (int i = 0; i < 9; ++i) {
        const std::string id = i == 7 ? "alice" : "r" + std::to_string(i + 1);
        SCOPED_TRACE(id);
        EXPECT_EQ(rows.rows[i].position, i + 1);
        EXPECT_EQ(rows.rows[i].user_id, id);
        EXPECT_EQ(rows.rows[i].rating, 2000 - 10 * (i + 1));
        EXPECT_EQ(rows.rows[i].display_name, "name-" + id);
        EXPECT_EQ(rows.rows[i].platform_kind, 0);
        EXPECT_EQ(rows.rows[i].platform_user, "sf-" + id);
    }
    EXPECT_EQ(rows.local_row, 7);
}

// Board 1 is the window around the local player: the local row fifth of nine. Board 2 asks the
// service with the filter flag set; both ask for the game's board with its service text.
TEST_F(OnlineConnection, TheBoardsAroundTheLocalPlayer)
{
    ServiceData data(20, 10);
    mf2test::TestBackend backend(data.args());
    ASSERT_TRUE(backend.ready());
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    // The screens open after the local profile has come.
    sm_profile_info_t profile;
    ASSERT_TRUE(onlinekit::pump_until([&profile] { return sm_app_get_local_profile(&profile); }));
    for (int32_t board : {1, 2}) {
        SCOPED_TRACE(board);
        backend.takeLines();
        LogCapture::clear();
        sm_leaderboard_query(0, board);
        sm_leaderboard_query(0, board);  // refused: the first goes on
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_05"});
        sm_leaderboard_info_t rows;
        ASSERT_TRUE(onlinekit::pump_until(
                [&rows, board] { return LogCapture::has("sm_81") && sm_leaderboard_get_rows(&rows, 0, board); }));
        ASSERT_EQ(rows.row_count, 9);
        EXPECT_EQ(rows.local_row, 4);
        for (int i = 0; i < 9; ++i) {
            const int position = 6 + i;
            EXPECT_EQ(rows.rows[i].position, position) << i;
            EXPECT_EQ(rows.rows[i].user_id, position == 10 ? std::string("alice") : "r" + std::to_string(position)) << i;
        }
        // The two queries of the pair, in either order.
        std::vector<mf2test::BackendEvent> queries;
        while (queries.size() < 2) {
            const auto event = backend.waitForEvent("leaderboard-query");
            ASSERT_TRUE(event) << queries.size();
            queries.push_back(*event);
        }
        EXPECT_NE(queries[0]["direction"], queries[1]["direction"]);
        for (const mf2test::BackendEvent* event : {&queries[0], &queries[1]}) {
            EXPECT_TRUE((*event)["direction"] == "0" || (*event)["direction"] == "1");
            EXPECT_EQ((*event)["anchor"], "alice");
            EXPECT_EQ((*event)["board"], sm_setting(sm_setting_t::leaderboard_name));
            EXPECT_EQ((*event)["selector"], sm_setting(sm_setting_t::leaderboard_selector));
            EXPECT_EQ(event->number("queryFlag"), board == 2 ? 1 : 0);
        }
    }
}

// A failing query (the backend knows no such board) leaves the board idle and empty.
TEST_F(OnlineConnection, AFailingLeaderboardQueryLeavesNoRows)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    // The backend keeps the rating board: its query fails by the scene's behaviour.
    ASSERT_TRUE(backend.commandInForce("procedure leaderboards leaderboard.query error:unavailable"));
    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    for (int32_t board : {0, 1}) {
        LogCapture::clear();
        sm_leaderboard_query(0, board);
        ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_80"); })) << board;
        sm_leaderboard_info_t rows;
        ASSERT_TRUE(onlinekit::pump_until([&rows, board] { return sm_leaderboard_get_rows(&rows, 0, board); }));
        EXPECT_EQ(rows.row_count, 0) << board;
        EXPECT_EQ(rows.local_row, -1) << board;
    }
}

// Parties made by the test client program read back through the layer's search: their custom and
// indexed data as compact JSON texts, the lengths belonging to the texts.
TEST_F(OnlineConnection, ThePartySearchReadsTheBackendsParties)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    // The ready line comes first, before the log of the Party plugin's registration.
    mf2test::TestBackend maker(mf2build::testclient_binary, {"--http", backend.httpEndpoint(), "--party-user", "maker"},
                               "testclient ready", "");
    ASSERT_TRUE(maker.ready()) << maker.errorOutput();
    maker.command("party-login");
    ASSERT_TRUE(maker.waitForEvent("party-login", {}, 15000));
    maker.command(R"(party-create {"lobby":7})");
    ASSERT_TRUE(maker.waitForEvent("party-token", {}, 10000));
    const auto created = backend.waitForEvent("party-create", {}, 10000);
    ASSERT_TRUE(created);
    const std::string party = (*created)["party"];
    backend.command("party-settings " + party + R"( {"indexedData":"{\"mode\":2,\"open\":true}"})");

    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    LogCapture::clear();
    sm_party_list_search(nullptr);
    sm_party_list_search("{\"q\":1}");  // refused: the first runs on
    uint32_t count = 0;
    ASSERT_TRUE(onlinekit::pump_until([&count] { return LogCapture::has("sm_54") && sm_party_list_get_count(&count); }));
    std::vector<std::string> search_log;  // the search's codes among the layer's other work
    for (const std::string& line : LogCapture::lines())
        if (line == "sm_53" || line == "sm_05" || line == "sm_54" || line == "sm_55") search_log.push_back(line);
    EXPECT_EQ(search_log, (std::vector<std::string>{"sm_53", "sm_05", "sm_54"}));
    const auto searched = backend.waitForEvent("party-search");
    ASSERT_TRUE(searched);
    EXPECT_EQ((*searched)["query"], "{}") << "an empty filter goes as {}";
    EXPECT_EQ(searched->number("size"), 100);
    ASSERT_EQ(count, 1u);
    sm_party_list_info_t entry;
    ASSERT_TRUE(sm_party_list_get_entry(&entry, 0));
    EXPECT_EQ(std::string(entry.id), party);
    EXPECT_STREQ(entry.type, "galewind.sceneId");
    EXPECT_EQ(std::string(entry.custom_data, entry.custom_data_len), R"({"lobby":7})");
    EXPECT_EQ(std::string(entry.indexed_data, entry.indexed_data_len), R"({"mode":2,"open":true})");
    EXPECT_EQ(std::strlen(entry.indexed_data), entry.indexed_data_len);
    EXPECT_FALSE(sm_party_list_get_entry(&entry, 1));
}

// Counts 1 and 2 follow the metric of the game's first two finders (the backend's default
// finders); counts 3 and 4 are never asked; a metric without the count key reads 0.
TEST_F(OnlineConnection, FinderCountsFollowTheFindersMetric)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    mf2test::TempDir dir;
    mf2test::TestBackend searcher(mf2build::testclient_binary,
                                  {"--http", backend.httpEndpoint(), "--user", "bob", "--gamefinder"}, "testclient ready",
                                  dir.path());
    ASSERT_TRUE(searcher.ready()) << searcher.errorOutput();
    searcher.command("login");
    ASSERT_TRUE(searcher.waitForEvent("logged-in", {}, 15000));
    searcher.command("find " + sm_setting(sm_setting_t::finder_name_1));
    ASSERT_TRUE(backend.waitForEvent("rpc-called", {{"route", "gamefinder.find"}}, 10000));

    start(backend.httpEndpoint());
    ASSERT_TRUE(sign_in()) << "state " << state();
    ASSERT_TRUE(onlinekit::pump_until([] { return sm_metric_get_users_count(1) == 1; })) << sm_metric_get_users_count(1);
    EXPECT_EQ(sm_metric_get_users_count(2), 0u);

    mf2test::TempDir second_dir;
    mf2test::TestBackend second(mf2build::testclient_binary,
                                {"--http", backend.httpEndpoint(), "--user", "carol", "--gamefinder"}, "testclient ready",
                                second_dir.path());
    ASSERT_TRUE(second.ready()) << second.errorOutput();
    second.command("login");
    ASSERT_TRUE(second.waitForEvent("logged-in", {}, 15000));
    second.command("find " + sm_setting(sm_setting_t::finder_name_2));
    ASSERT_TRUE(backend.waitForEvent("rpc-called", {{"route", "gamefinder.find"}}, 10000));
    // The call is logged as it arrives, before the finder queues the searcher: a poll that comes
    // first still reads 0, and the next one, 20 s of the layer's clock on, reads 1.
    bool counted = false;
    for (int poll = 0; poll < 5 && !counted; ++poll) {
        sm_app_update(20.0f);  // the next poll is due
        counted = onlinekit::pump_until([] { return sm_metric_get_users_count(2) == 1; }, 3000);
    }
    ASSERT_TRUE(counted) << sm_metric_get_users_count(2);
    EXPECT_EQ(sm_metric_get_users_count(1), 1u);
    EXPECT_EQ(sm_metric_get_users_count(3), 0u);
    EXPECT_EQ(sm_metric_get_users_count(4), 0u);
    EXPECT_FALSE(sm_layer.metrics->entries[3].enabled);
    EXPECT_FALSE(sm_layer.metrics->entries[4].enabled);

    // A metric without the layer's count key reads 0.
    const std::string settings = dir.path() + "/online.settings";
    std::ofstream(settings) << "finder.count-key = players\n";
    std::string message;
    ASSERT_TRUE(sm_settings_load(settings.c_str(), &message)) << message;
    sm_app_update(20.0f);
    const bool zero = onlinekit::pump_until([] { return sm_metric_get_users_count(1) == 0; });
    sm_settings_load(nullptr, &message);
    EXPECT_TRUE(zero) << sm_metric_get_users_count(1);
}

// A program that ends as the game's exit does: the logout, updates only while the connection is
// busy, and the process ends with the layer still built (the logout's tear-down still queued on
// its dispatcher). Signed in or refused, it ends with code 0, and once its exit handlers have run
// the layer is torn down (its client cancels work whose continuations need the task library's
// pool, gone with the statics) and no timer thread is left, not even the one the client's
// scheduler owns, which would otherwise go on handing work to the pool while it is destroyed.
TEST(OnlineExit, AProgramEndsCleanlyWithTheLayerItsLogoutLeft)
{
    struct exit_case_t {
        const char* name;
        std::vector<std::string> login;
        const char* answer;
    };
    const exit_case_t cases[] = {
            {"signed in", {}, "signed-in"},
            {"refused", {"--login", "refuse:nope"}, "signin-failed"},
    };
    for (const exit_case_t& c : cases) {
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
        args.insert(args.end(), c.login.begin(), c.login.end());
        mf2test::TestBackend backend(args);
        ASSERT_TRUE(backend.ready());
        onlinekit::Driver driver(c.name);
        ASSERT_TRUE(driver.ready());
        driver.command("signin " + backend.httpEndpoint() + " alice");
        ASSERT_TRUE(driver.event(c.answer, 20000)) << driver.transcript();
        driver.command("exit");
        EXPECT_TRUE(driver.event("ended")) << driver.transcript();
        const auto timers = driver.event("exit-timers");
        ASSERT_TRUE(timers) << c.name << "\n" << driver.transcript();
        EXPECT_EQ(timers->number("running"), 0) << c.name;
        EXPECT_EQ((*timers)["layer_built"], "false") << c.name;
        EXPECT_EQ(driver.wait_exit(10000), 0) << c.name << "\n" << driver.error_output();
    }
}

}  // namespace

// The storefront's own sign-in: the stand-in's ticket, verified by the backend in the shared folder,
// signs in the users file's user that names this storefront id, and its profile is served.
TEST_F(OnlineConnection, TheStorefrontTicketSignsInTheUserThatNamesItsStorefrontId)
{
    mf2test::TempDir folder;
    const std::string shared = folder.path() + "/shared";
    sf_shutdown();
    setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
    setenv("MF2_STOREFRONT_USER", "1001", 1);
    std::ofstream(folder.path() + "/users.json")
            << R"([{"id": "alice", "name": "Alice", "storefront": ")" << sf_user_id_of(1001)
            << R"(", "profile": {"user": {"displayName": "Alice Served", "platform": "storefront"}}}])";
    sm_platform_get().configure_hook = sm_platform_storefront_configure;
    for (const char* users : {"named", "unnamed"}) {
        SCOPED_TRACE(users);
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared};
        if (std::string(users) == "named") {
            args.insert(args.end(), {"--users", folder.path() + "/users.json"});
        }
        mf2test::TestBackend backend(args);
        ASSERT_TRUE(backend.ready());
        start(backend.httpEndpoint());
        LogCapture::clear();
        ASSERT_TRUE(sign_in()) << "state " << state();
        ASSERT_TRUE(onlinekit::pump_until([] { return LogCapture::has("sm_09"); }));
        const auto verdict = backend.waitForEvent("storefront-login");
        ASSERT_TRUE(verdict);
        EXPECT_EQ((*verdict)["storefrontId"], std::to_string(sf_user_id_of(1001)));
        if (std::string(users) == "named") {
            EXPECT_EQ(sm_layer.app->local_user_id, "alice");
            sm_profile_info_t profile;
            ASSERT_TRUE(onlinekit::pump_until([&profile] { return sm_app_get_local_profile(&profile); }));
            EXPECT_STREQ(profile.display_name, "Alice Served");
        } else {
            // Made at its first sign-in, with the backend's default profile documents: the
            // storefront's name for it, the storefront and its storefront id.
            EXPECT_EQ(sm_layer.app->local_user_id, "s1");
            sm_profile_info_t profile;
            ASSERT_TRUE(onlinekit::pump_until([&profile] { return sm_app_get_local_profile(&profile); }));
            EXPECT_STREQ(profile.display_name, "Player 1001");
            EXPECT_EQ(profile.platform_kind, 0);
            EXPECT_EQ(std::string(profile.platform_user), std::to_string(sf_user_id_of(1001)));
        }
        sm_app_destroy();
    }
    sf_shutdown();
    unsetenv("MF2_STOREFRONT_USER");
    unsetenv("MF2_STOREFRONT_SHARED");
}
