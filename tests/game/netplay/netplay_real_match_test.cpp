// The real versus match (the headless runner's set-up) played through net play and the main
// loop's tick loop, the other place a script on the wire: its inputs held back past the predicted
// window and released with a differing byte force a restore, and the match still ends as it does
// with the same inputs sent on time.
#include <gtest/gtest.h>

#include <cstdio>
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

namespace {

void runner_tick(game_memory_t*, input_frame_t* f) { matchrun::tick(f->pad, game ? game->tick_pass : 0); }
void no_init(game_memory_t*, sys_input_t*) {}
void no_map(sys_input_t*, input_frame_t*) {}
const game_module_t kRunnerModule = {no_init, no_map, runner_tick, nullptr};

constexpr uint32_t kHeldFrom = 400, kHeldFrames = 25;

// The other place's input byte for a frame; the held frames carry a byte no prediction repeats.
uint8_t remote_byte(uint32_t frame) {
    if (frame >= kHeldFrom && frame < kHeldFrom + kHeldFrames) return 0x15;
    return uint8_t(((frame / 20) * 2654435761u) >> 24) & 0x1f;
}

struct outcome_t {
    uint8_t wins[2] = {0, 0};
    uint8_t sets[2] = {0, 0};
    std::vector<int32_t> stats;
    uint32_t restores = 0;
    uint32_t deepest = 0;
    bool over = false;
};

struct real_match : netplay_test::pair_fixture {
    using pair_fixture::SetUp;
    using pair_fixture::TearDown;
    void TestBody() override {}

    outcome_t play(bool hold) {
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
        bool released = !hold;
        for (uint32_t shown = 0; shown < 20000; ++shown) {
            use(0);
            netplay_test::fake_us() += netplay_test::kFrameUs;
            const uint64_t now = net_clock_ms();
            netplay_tick(NET_PHASE_RECEIVE, netplay_test::kFrameSeconds, now);
            const netplay_frames_t& f = side[0].frames;
            if (f.running) {
                // The other place's inputs three frames ahead of the local frame, or held back.
                uint32_t up_to = f.current_frame + 3;
                if (!released && up_to >= kHeldFrom) {
                    if (f.current_frame >= kHeldFrom + kHeldFrames) released = true;
                    else up_to = kHeldFrom - 1;
                }
                std::vector<netplay_input_run_t> runs;
                for (uint32_t fr = sent_to + 1; fr <= up_to; ++fr) runs.push_back({fr, 1, remote_byte(fr)});
                if (!runs.empty()) {
                    deliver(netplay_msg_create_runs(NETPLAY_MSG_INPUT, side[0].inputs.place[0].last_input_frame, runs.data(),
                                                    uint32_t(runs.size())));
                    sent_to = up_to;
                }
            }
            const uint32_t before = f.next_frame;
            // The local pad: scripted, but still around the held frames, whose local input the
            // held run records later than the on-time run does.
            const uint32_t pad = shown < 300 || shown > 700 ? remote_byte(shown * 3 + 11) : 0u;
            input_frame_t frame = {{pad, 0, 0}};
            sys_frame_ticks(1, 17, true, &frame);
            if (f.running && f.next_frame < before + 1) {
                ++out.restores;
                out.deepest = std::max(out.deepest, before + 1 - f.next_frame);
            }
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

outcome_t play(bool hold) {
    real_match r;
    r.SetUp();
    const outcome_t out = r.play(hold);
    r.TearDown();
    return out;
}

TEST(NetplayRealMatch, AForcedRestoreEndsTheMatchAsInputsOnTimeDo) {
    const outcome_t on_time = play(false), held = play(true);
    ASSERT_TRUE(on_time.over);
    ASSERT_TRUE(held.over);
    EXPECT_GT(held.restores, 0u);
    EXPECT_EQ(held.wins[0], on_time.wins[0]);
    EXPECT_EQ(held.wins[1], on_time.wins[1]);
    EXPECT_EQ(held.wins[0] + held.wins[1], 1) << "the results show the new match win";
    EXPECT_EQ(held.sets[0], on_time.sets[0]);
    EXPECT_EQ(held.sets[1], on_time.sets[1]);
    EXPECT_EQ(held.stats, on_time.stats) << "the statistics committed at the exit";
    int32_t counted = 0;
    for (int32_t v : held.stats) counted += v != 0;
    EXPECT_GT(counted, 0) << "the match counted statistics";
    std::printf("restores %u, deepest %u frames\n", held.restores, held.deepest);
}

}  // namespace
