// Game sessions through the online layer: a buffer sent with the layer's session send (its worker,
// the entry net play calls, and the entry with the watchers' id: a spectate frame) against the
// scene's own send of the same bytes (the layer hosting, a layer driver program as its peer,
// against the test backend); storing 20,000 spectate frames in order and shuffled; one playback
// tick draining 16 ready frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pplx/pplxtasks.h>

#include "../../tests/backend/kit/live_signin.h"
#include "foundation/ByteStream.h"
#include "online/app.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/found_players.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "online/spectate.h"
#include "online/spectate_frames.h"
#include "plugins/gamesessions/GameSession.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"
#include "support/build_paths.h"

namespace {

// Drives the layer from the calling thread until done() returns true, giving false once timeout_ms
// has passed. done() is asked before the clock, so a condition that already holds returns true
// without a single update, even with a timeout of 0.
bool pump(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The step passed in equals the sleep below, so the layer's own time keeps roughly to real
        // time, lagging by whatever each round's work adds.
        sm_app_update(0.005f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The peer is told to register this same name before it joins; each send in this file that goes
// through the pair uses it.
const std::string bench_route = "bench.route";

// The layer joined as the host of a session whose other player is a layer driver program.
struct JoinedPair {
    // Members are destroyed in reverse order, so the peer program goes before the backend it is
    // connected to.
    mf2test::TestBackend backend{{"--raknet-port", "0", "--http-port", "0"}};
    mf2test::TestBackend peer{mf2build::layer_driver_binary, {}, "{\"event\":\"ready\"", ""};
    std::string error;

    // Set-up stops at the first failure and leaves the reason in error instead of throwing; an
    // empty error is what marks the pair as usable.
    JoinedPair()
    {
        if (!backend.ready() || !peer.ready()) {
            error = "no test backend or driver";
            return;
        }
        sm_hooks = sm_hooks_defaults();
        // Installed before init and login, so the sign-in plugin is in place by the time either of
        // them builds a configuration.
        sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                              const sm_option_list_t&, const std::shared_ptr<sm_app_t>&) {
            configuration->addPlugin(new backendkit::LiveAuthPlugin("host"));
        };
        // The added NULs lie inside the string and survive c_str(), so code that walks a list of
        // NUL-terminated strings finds one endpoint and then an empty entry that ends it.
        std::string endpoints = backend.httpEndpoint();
        endpoints.push_back('\0');
        endpoints.push_back('\0');
        sm_app_init(nullptr, endpoints.c_str());
        sm_app_login_worker(sm_layer.app);
        peer.command("signin " + backend.httpEndpoint() + " peer");
        // The layer's sign-in advances only while its update is pumped; the peer is a separate
        // program and can be waited for by blocking. The peer's wait starts only after the layer
        // has its user id, so the two limits add up to 30 seconds at worst.
        if (!pump([] { return sm_layer.app && !sm_layer.app->local_user_id.empty(); }, 15000) ||
            !peer.waitForEvent("signed-in", {}, 15000)) {
            error = "no sign-in";
            return;
        }
        peer.command("ids");
        const auto ids = peer.waitForEvent("ids");
        const std::string host_id = sm_layer.app->local_user_id;
        // A missing answer becomes an empty id, which the check further down turns into an error.
        const std::string peer_id = ids ? (*ids)["user"] : std::string();
        backend.command("gs-token gamesession-bench " + host_id);
        // Matching on the user keeps the two token answers apart. Only this first one is kept:
        // both players join with its token.
        const auto made = backend.waitForEvent("gs-token", {{"user", host_id}});
        backend.command("gs-token gamesession-bench " + peer_id);
        backend.waitForEvent("gs-token", {{"user", peer_id}});
        if (!made || peer_id.empty()) {
            error = "no session";
            return;
        }
        const std::string token = (*made)["token"];
        auto session = sm_layer.session;
        // Slot 0 is the host and slot 1 the peer, and local_slot has to name the slot holding this
        // process's own user id.
        session->players[0].profile.user_id = host_id;
        session->players[1].profile.user_id = peer_id;
        session->local_slot = 0;
        bool joined = false;
        sm_session_join_worker(session, token, 1, sm_layer.app).then([&joined](pplx::task<void> t) {
            joined = sm_task_check(t, -1);
        });
        if (!pump([&joined] { return joined; }, 20000)) {
            error = "the layer did not join";
            return;
        }
        // The host first: the other player's connection needs the host's.
        peer.command("party 2 1");
        peer.command("players " + host_id + " - " + peer_id + " -");
        peer.command("route " + bench_route);
        peer.command("join " + token + " 1");
        // The result is dropped because the peers are looked at again below, and that second look
        // decides on the error.
        pump([] {
            const auto scene = sm_layer.session->scene.lock();
            return scene && !scene->connectedPeers().empty();
        }, 20000);
        const auto scene = sm_layer.session->scene.lock();
        if (!scene || scene->connectedPeers().empty()) error = "no peer";
    }
    // Runs while both programs still exist: the peer is told to quit and the layer is torn down
    // before the members go.
    ~JoinedPair()
    {
        peer.command("quit");
        sm_app_destroy();
    }
};

// Builds the pair on first use and shares it between the benchmarks that ask for it, so sign-in
// and joining are paid for once. A failed pair is kept too: later callers are skipped at once
// rather than sitting through the timeouts again. On nullptr the state is already marked as
// skipped and the caller must just return.
JoinedPair* pair_of(benchmark::State& state)
{
    static std::unique_ptr<JoinedPair> made;
    if (!made) made = std::make_unique<JoinedPair>();
    if (!made->error.empty()) {
        state.SkipWithError(made->error.c_str());
        return nullptr;
    }
    return made.get();
}

// Times the call that starts a send, not its completion: the task is never waited for.
void SessionSend(benchmark::State& state)
{
    JoinedPair* pair = pair_of(state);
    if (!pair) return;
    const std::vector<uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    const auto session = sm_layer.session;
    const auto app = sm_layer.app;
    int sent = 0;
    for (auto _ : state) {
        auto task = sm_session_send_worker(session, bench_route, "", bytes.data(), bytes.size(), 1, app);
        benchmark::DoNotOptimize(task);
        // Updates after sends 64, 128 and so on. Pausing the timer has a cost of its own, which
        // one pause per 64 sends spreads thin.
        if (++sent % 64 == 0) {
            state.PauseTiming();
            sm_app_update(0.0f);
            state.ResumeTiming();
        }
    }
    // Counts payload only: 1,000 iterations of 64 bytes report 64,000 bytes, without any framing.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SessionSend)->Arg(64)->Arg(600)->Unit(benchmark::kMicrosecond);

// The entry net play calls for each packet, its reported check included (the layer's update that
// runs queued continuations is timed too).
void LayerSessionSend(benchmark::State& state)
{
    JoinedPair* pair = pair_of(state);
    if (!pair) return;
    const std::vector<uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    int sent = 0;
    for (auto _ : state) {
        sm_session_send(bench_route.c_str(), nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
        if (++sent % 64 == 0) sm_app_update(0.0f);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(LayerSessionSend)->Arg(64)->Arg(600)->Unit(benchmark::kMicrosecond);

// The same entry with the watchers' id as the peer: each buffer is one spectate frame, an RPC call
// to the scene's host whose answer the layer's update takes. A fixed count keeps the calls still
// waiting for their answers far below the RPC ids' limit; the answers are awaited at the end.
void LayerWatchersSend(benchmark::State& state)
{
    JoinedPair* pair = pair_of(state);
    if (!pair) return;
    const auto spectate = sm_layer.session->spectate;
    // Without this check the loop could time sends that never become spectate frames.
    if (!spectate || spectate->spectate_req.value.state != 3) {
        state.SkipWithError("the watchers' feed is not open");
        return;
    }
    // Static storage lets the hook's lambda name it without a capture, and the hook and the send
    // then hand over the very same pointer.
    static const char* const watchers = "bench-watchers";
    sm_hooks.sm_hook_spectate_id = [] { return watchers; };
    const std::vector<uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    int sent = 0;
    for (auto _ : state) {
        sm_session_send(bench_route.c_str(), watchers, bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
        if (++sent % 64 == 0) sm_app_update(0.0f);
    }
    // The condition is never true, so this is simply half a second of updates, run while the
    // watchers' hook is still set.
    pump([] { return false; }, 500);  // after the timed loop
    // sm_hooks is global, so the hook is put back for the benchmarks that run afterwards.
    sm_hooks.sm_hook_spectate_id = sm_hooks_defaults().sm_hook_spectate_id;
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// With 20,000 sends the last update inside the loop comes at 19,968, which leaves 32 sends for the
// closing pump.
BENCHMARK(LayerWatchersSend)->Arg(64)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void SceneSendSameBytes(benchmark::State& state)
{
    JoinedPair* pair = pair_of(state);
    if (!pair) return;
    const std::vector<uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5a);
    const auto scene = sm_layer.session->scene.lock();
    // Built once outside the loop, so the filter's construction is not part of the time.
    const Galewind::PeerFilter everyone(Galewind::PeerFilter::AllPeers{});
    int sent = 0;
    for (auto _ : state) {
        scene->send(
                everyone, bench_route,
                [&bytes](Galewind::obytestream& stream) {
                    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                },
                0, 3, std::string());
        // Same rhythm as SessionSend, with the update untimed, so the two results can be set side
        // by side.
        if (++sent % 64 == 0) {
            state.PauseTiming();
            sm_app_update(0.0f);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SceneSendSameBytes)->Arg(64)->Arg(600)->Unit(benchmark::kMicrosecond);

// Frame i carries sequence i and 40 bytes holding the low byte of i, so frame 300 is filled with
// 44. The fixed seed repeats the same shuffle from run to run.
std::vector<Galewind::Spectate::Frame> frames_of(std::size_t count, bool shuffled)
{
    std::vector<Galewind::Spectate::Frame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        frames[i].frameType = 1;
        frames[i].sequence = i;
        frames[i].data.assign(40, static_cast<char>(i));
        frames[i].origin[0] = 7;
    }
    if (shuffled) std::shuffle(frames.begin(), frames.end(), std::mt19937(45));
    return frames;
}

// One iteration covers all 20,000 frames, handed over one per call. The copy into each one-element
// list and the release of the filled store are timed as well.
void StoreFrames(benchmark::State& state)
{
    const auto frames = frames_of(20000, state.range(0) != 0);
    for (auto _ : state) {
        auto spectate = sm_spectate_create();
        for (const auto& frame : frames) sm_spectate_store_frames(spectate, {frame});
        benchmark::DoNotOptimize(spectate->frames.size());
    }
}
BENCHMARK(StoreFrames)->ArgName("shuffled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Playback uses up what it drains, so each iteration gets a fresh session, built with the timer
// paused. That session is released at the end of the loop body with the timer running, so its
// teardown is in the result.
void PlaybackDrains16Frames(benchmark::State& state)
{
    sm_hooks = sm_hooks_defaults();
    sm_hooks.sm_hook_watch_data = [](const uint8_t* data, uint32_t length) { benchmark::DoNotOptimize(data + length); };
    auto app = std::make_shared<sm_app_t>();
    sm_session_player_t players[2];
    players[0].profile.user_id = "host";
    players[1].profile.user_id = "peer";
    Galewind::obytestream header;
    sm_spectate_write_header(header, players);
    // The first frame's payload is the header naming both players followed by 40 bytes of data.
    std::vector<uint8_t> first = header.bytes();
    first.resize(first.size() + 40, 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_shared<sm_session_t>();
        sm_session_reset(*session, true);
        session->spectate->spectate_req.begin();
        session->spectate->role = 2;
        // The same state LayerWatchersSend requires of an open feed, set by hand so that no
        // connection is needed.
        session->spectate->spectate_req.value.state = 3;
        // Left unshuffled so that index 0 is also sequence 0, the frame that must carry the
        // header.
        std::vector<Galewind::Spectate::Frame> frames = frames_of(16, false);
        frames[0].data.assign(first.begin(), first.end());
        sm_spectate_store_frames(session->spectate, frames);
        state.ResumeTiming();
        sm_spectate_playback(session, app);
    }
}
BENCHMARK(PlaybackDrains16Frames)->Unit(benchmark::kMicrosecond);

}  // namespace
