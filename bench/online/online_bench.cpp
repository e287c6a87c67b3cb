// The online layer's per-frame update while signed in and idle, against the test backend; and the
// conversion of 100 profiles against parsing the same document texts with the JSON library alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include "../../tests/backend/kit/live_signin.h"
#include "online/app.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/leaderboards.h"
#include "online/online.h"
#include "online/profiles.h"
#include "support/test_backend.h"

namespace {

// Times three pieces of the online layer: its frame update after a real sign-in, the conversion of
// profile documents, and the merging of leaderboard rows. The update benchmark needs a running
// backend and drives the layer through this helper, which alternates updates and short sleeps
// until a condition holds or the time runs out. The other two work on data built in memory before
// their timed loops. The condition is tested before each update, so one that already holds returns
// true at once, and one that never holds simply runs the layer for the whole timeout.
bool pump_until(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sm_app_update(0.005f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Thread CPU time of one sm_app_update call of a signed-in, idle layer (the synchronised clock's
// pings and the backend's link keep-alives still run on their own threads).
void AppUpdateSignedInIdle(benchmark::State& state)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    if (!backend.ready()) {
        state.SkipWithError("no test backend");
        return;
    }
    sm_platform_use_storefront();
    // Set before the layer is initialised and signed in. The hook calls the storefront
    // configuration itself, so that setup still runs and the sign-in plugin is added to it.
    sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                          const sm_option_list_t& options, const std::shared_ptr<sm_app_t>& app) {
        sm_platform_storefront_configure(configuration, options, app);
        configuration->addPlugin(new backendkit::LiveAuthPlugin("bench"));
    };
    std::string endpoints = backend.httpEndpoint();
    // Two NULs follow the address, so code reading a NUL-separated list finds an empty entry after
    // it and stops there.
    endpoints.push_back('\0');
    endpoints.push_back('\0');
    sm_app_init(nullptr, endpoints.c_str());
    sm_app_login_worker(sm_layer.app);
    // State 4 is the signed-in state waited for here; the app pointer is tested first because it
    // is dereferenced in the same condition.
    if (!pump_until([] { return sm_layer.app && sm_layer.app->connect_req.value.state == 4; }, 15000)) {
        state.SkipWithError("no sign-in");
        // From sm_app_init onwards each way out must destroy the layer, and does so while the
        // backend is still alive.
        sm_app_destroy();
        return;
    }
    pump_until([] { return false; }, 500);  // the sign-in's own follow-ups settle
    for (auto _ : state) {
        // The layer is told that 1/60 s passed although the loop rests only about 1 ms, so 2000
        // iterations feed it about 33 s of frame time in a much shorter run.
        sm_app_update(1.0f / 60.0f);
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        state.ResumeTiming();
    }
    sm_app_destroy();
}
// The count is fixed because each iteration also sleeps outside the timing; a count chosen from
// the short timed part alone could make the run very long.
BENCHMARK(AppUpdateSignedInIdle)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Each pair holds the statistics text first and the identity text second. For i = 7 they give
// level 7, rating 1007, the name "player 7" and the storefront id 76567.
std::vector<std::pair<std::string, std::string>> profile_texts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        texts.emplace_back(R"({"level":)" + n + R"(,"rating":)" + std::to_string(1000 + i) +
                                   R"(,"bestRating":1700,"lobbyScore":12,"wins":9,"losses":4,"sets":30,"streak":3,"bestStreak":5})",
                           R"({"displayName":"player )" + n +
                                   R"(","platform":"storefront","platforms":{"storefront":{"storefront":"7656)" + n + R"("}}})");
    }
    return texts;
}

void ProfilesConvert100(benchmark::State& state)
{
    sm_platform_use_storefront();
    sm_profile_map_t profiles;
    int i = 0;
    // Users are numbered in text order, user0 to user99, and each gets both documents under the
    // setting names the conversion looks up.
    for (const auto& [stats, identity] : profile_texts())
        profiles["user" + std::to_string(i++)] = {{sm_setting(sm_setting_t::profile_doc_stats), stats},
                                                  {sm_setting(sm_setting_t::profile_doc_user), identity}};
    sm_profiles_req_t request;
    for (auto _ : state) {
        sm_profiles_convert(request, profiles);
        benchmark::DoNotOptimize(request.entries.data());
    }
}
BENCHMARK(ProfilesConvert100)->Unit(benchmark::kMicrosecond);

// The same 200 texts parsed by the JSON library alone.
void ProfilesParseJsonOnly100(benchmark::State& state)
{
    const auto texts = profile_texts();
    for (auto _ : state) {
        for (const auto& [stats, identity] : texts) {
            // With an error code passed in, parse reports malformed text through it instead of
            // throwing.
            std::error_code error;
            auto a = web::json::value::parse(stats, error);
            auto b = web::json::value::parse(identity, error);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        }
    }
}
BENCHMARK(ProfilesParseJsonOnly100)->Unit(benchmark::kMicrosecond);

// A paired board-1 answer (the local player and nine rows below; the local player and nine above)
// merged into 19 rows and windowed into nine entries.
void LeaderboardMergeAndConvert19(benchmark::State& state)
{
    sm_platform_use_storefront();
    sm_leaderboard_result_t below, above;
    for (int i = 0; i < 10; ++i) {
        sm_leaderboard_row_t row;
        row.position = 100 + i;
        // The local player is row 0 of both lists; this shared id is what lets 10 + 10 rows merge
        // into 19.
        row.user_id = i == 0 ? "local" : "below" + std::to_string(i);
        row.rating = 1500 - i;
        row.name = "player " + std::to_string(i);
        row.platform_ids = {{"storefront", "7656" + std::to_string(i)}};
        below.rows.push_back(row);
        row.user_id = i == 0 ? "local" : "above" + std::to_string(i);
        above.rows.push_back(row);
    }
    sm_leaderboard_req_t request;
    request.board = 1;
    for (auto _ : state) {
        // The merge is repeated inside the loop, so the figure covers merging and converting
        // together.
        const sm_leaderboard_result_t merged = sm_leaderboard_merge(below, above);
        sm_leaderboard_convert(request, "local", 0, merged);
        benchmark::DoNotOptimize(request.entries.data());
    }
}
BENCHMARK(LeaderboardMergeAndConvert19)->Unit(benchmark::kMicrosecond);

}  // namespace
