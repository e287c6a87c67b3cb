// The real versus match (the headless runner's set-up) played through net play and the main
// loop's tick loop, the other place a script on the wire that can hold its inputs back and release
// them with a differing byte. Shared by the test and the restore benchmark.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/match_setup.h"
#include "engine/stats.h"
#include "game/netplay/netplay_pair.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "matchrun/matchrun.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_runtime.h"
#include "platform/sys.h"

namespace netplay_test {


// Match ticks run so far (a shown frame that restores runs more than one).
inline uint32_t runner_ticks = 0;
inline void runner_tick(game_memory_t*, input_frame_t* f) {
    ++runner_ticks;
    matchrun::tick(f->pad, game ? game->tick_pass : 0);
}
inline void no_init(game_memory_t*, sys_input_t*) {}
inline void no_map(sys_input_t*, input_frame_t*) {}
inline const game_module_t kRunnerModule = {no_init, no_map, runner_tick, nullptr};

// Where the other place holds its inputs back: `count` windows of `frames` frames, the first from
// frame 400, one every `period` frames.
struct hold_t {
    uint32_t count = 1;
    uint32_t frames = 25;
    uint32_t period = 600;
    // The window holding `frame`, or -1.
    int32_t window_of(uint32_t frame) const {
        if (count == 0 || frame < 400) return -1;
        const uint32_t k = (frame - 400) / period;
        return k < count && (frame - 400) % period < frames ? int32_t(k) : -1;
    }
    uint32_t start(int32_t k) const { return 400 + uint32_t(k) * period; }
};

// The other place's input byte for a frame; the held frames carry a byte no prediction repeats.
inline uint8_t remote_byte(const hold_t& hold, uint32_t frame) {
    if (hold.window_of(frame) >= 0) return 0x15;
    return uint8_t(((frame / 20) * 2654435761u) >> 24) & 0x1f;
}

struct outcome_t {
    uint8_t wins[2] = {0, 0};
    uint8_t sets[2] = {0, 0};
    std::vector<int32_t> stats;
    uint32_t restores = 0;
    uint32_t deepest = 0;
    bool over = false;
    // Each shown frame that ran frames again: how many, and the thread CPU and wall time of its
    // tick loop.
    struct restore_t {
        uint32_t depth;
        double cpu_ns;
        double wall_ns;
    };
    std::vector<restore_t> restore_frames;
    // The shown frames that ran one tick: their count and thread CPU time in all.
    uint32_t plain_frames = 0;
    double plain_cpu_ns = 0;
};

inline double thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct real_match : netplay_test::pair_fixture {
    using pair_fixture::SetUp;
    using pair_fixture::TearDown;
    void TestBody() override {}

    // hold.count 0: every input on time.
    outcome_t play(const hold_t& hold) {
        outcome_t out;
        connect_both();
        use(0);
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.control[0] = GAME_SIDE_HUMAN;
        o.control[1] = 2;  // the other program's side
        o.rules = {20, 3, 1, 5};
        o.seed = 7;
        svc_table.app_get_state = [] { return int32_t(4); };  // signed in
        EXPECT_TRUE(matchrun::start(o));
        const uint32_t idle[3] = {0, 0, 0};
        matchrun::tick(idle, GAME_TICK_DRAWN);  // the screen's init
        EXPECT_NE(matchrun::match(), nullptr);
        sys_loop_set_module(&kRunnerModule);
        match_setup_get()->online.in_match = 1;
        match_setup_get()->online.local_place = 0;
        for (int i = 0; i < STATS_COUNT; ++i) stats_state.stats[i].value = 0;
        // The other side's start pick: the host then schedules the ready flag a second ahead.
        deliver(netplay_msg_create(NETPLAY_MSG_PICK_DONE, {2}));
        uint32_t sent_to = 0;
        int32_t released = -1;  // the last window whose inputs went out
        for (uint32_t shown = 0; shown < 20000; ++shown) {
            use(0);
            netplay_test::fake_us() += netplay_test::kFrameUs;
            const uint64_t now = net_clock_ms();
            netplay_tick(NET_PHASE_RECEIVE, netplay_test::kFrameSeconds, now);
            const netplay_frames_t& f = side[0].frames;
            if (f.running) {
                // The other place's inputs three frames ahead of the local frame, or held back.
                uint32_t up_to = f.current_frame + 3;
                for (uint32_t fr = sent_to + 1; fr <= up_to; ++fr) {
                    const int32_t k = hold.window_of(fr);
                    if (k <= released) continue;
                    if (f.current_frame >= hold.start(k) + hold.frames) released = k;
                    else up_to = fr - 1;
                }
                std::vector<netplay_input_run_t> runs;
                for (uint32_t fr = sent_to + 1; fr <= up_to; ++fr) runs.push_back({fr, 1, remote_byte(hold, fr)});
                if (!runs.empty()) {
                    deliver(netplay_msg_create_runs(NETPLAY_MSG_INPUT, side[0].inputs.place[0].last_input_frame, runs.data(),
                                                    uint32_t(runs.size())));
                    sent_to = up_to;
                }
            }
            const uint32_t before = f.next_frame;
            // The local pad: scripted, but still around the held frames, whose local input the
            // held run records later than the on-time run does.
            const uint32_t pad = shown < 300 || shown > 700 ? remote_byte(hold_t{}, shown * 3 + 11) : 0u;
            input_frame_t frame = {{pad, 0, 0}};
            const uint32_t ticks_before = runner_ticks;
            const double t0 = thread_cpu_ns();
            const auto w0 = std::chrono::steady_clock::now();
            sys_frame_ticks(1, 17, true, &frame);
            const double cpu = thread_cpu_ns() - t0;
            const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count();
            const uint32_t ticks = runner_ticks - ticks_before;
            if (f.running && f.next_frame < before + 1) {
                ++out.restores;
                out.deepest = std::max(out.deepest, before + 1 - f.next_frame);
            }
            if (ticks > 1) out.restore_frames.push_back({ticks - 1, cpu, wall});
            if (ticks == 1) ++out.plain_frames, out.plain_cpu_ns += cpu;
            netplay_tick(NET_PHASE_SEND, 0.0f, now);
            match_ctx_t* m = matchrun::match();
            if (!m || m->result != 0) break;
        }
        if (match_ctx_t* m = matchrun::match()) {
            std::memcpy(out.wins, m->wins, 2);
            std::memcpy(out.sets, m->sets, 2);
            out.over = m->result != 0;
        }
        matchrun::stop();
        for (int i = 0; i < STATS_COUNT; ++i) out.stats.push_back(stats_state.stats[i].value);
        sys_loop_set_module(nullptr);
        match_setup_get()->online = {};
        return out;
    }

    void deliver(netplay_msg_t* m) {
        netplay_msg_player(netplay_place_record(1), m);
        netplay_msg_free(m);
    }
};

inline outcome_t play_real_match(const hold_t& hold) {
    real_match r;
    r.SetUp();
    const outcome_t out = r.play(hold);
    r.TearDown();
    return out;
}

}  // namespace netplay_test
