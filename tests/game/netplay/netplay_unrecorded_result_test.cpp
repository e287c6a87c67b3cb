// The real rated match played through net play until a network outage: the channel to the other
// program times out, the game ends the match itself through the channel-lost path and reports a
// forfeit win, and its results screen shows that win only when the backend accepted the report;
// otherwise "not recorded" stands in place of the local result word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content_keys_match.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "game/netplay/netplay_real_match.h"
#include "match/hud.h"
#include "match/match_end.h"
#include "netplay/netplay_end.h"
#include "netplay/netplay_steps.h"

namespace {

// The game session's score request as the online layer's slots show it (36 sends, 38 and 39 poll):
// a refused send leaves the state as the character select cleared it; a sent one is busy until
// its answer comes, if it ever does.
struct outage_score_t {
    bool link_down = false;
    int64_t answer_after_ms = -1;  // -1: never answered
    int32_t answer = 2;            // 2 accepted, 3 failed
    int32_t state = 0;
    uint64_t answer_at = 0;
    std::vector<std::vector<int32_t>> reports;  // {local, other, kind, last}

    int32_t now_state() {
        if (state == 1 && answer_after_ms >= 0 && net_clock_ms() >= answer_at) state = answer;
        return state;
    }
};
outage_score_t outage_score;

void script_score_request() {
    svc_table.session_send_score = [](int32_t local, int32_t other, int32_t kind, int32_t last) {
        outage_score.reports.push_back({local, other, kind, last});
        if (outage_score.link_down) return;
        outage_score.state = 1;
        const int64_t after = outage_score.answer_after_ms;
        outage_score.answer_at = net_clock_ms() + uint64_t(after < 0 ? 0 : after);
    };
    svc_table.session_get_score_state = [] { return outage_score.now_state(); };
    svc_table.session_score_is_busy = [] { return outage_score.now_state() == 1; };
}

// A pad byte of a frame: the inputs of both sides change as a player's do.
uint8_t outage_pad(uint32_t n) { return netplay_test::remote_byte(netplay_test::hold_t{0, 0, 600}, n); }

struct outage_result_t {
    bool went_on = false;      // the match still ran when the outage began
    bool channel_lost = false; // go_44 in the log
    bool logged_unrecorded = false;
    uint8_t left_sides = 0;
    int32_t record = MATCH_RECORD_OPEN;
    bool word_shown[2] = {false, false};
    uint32_t word[2] = {0, 0};
    std::string notice;        // the text of the notice, empty when none
    std::string not_recorded;  // the text table's "not recorded" while the match ran
    bool notice_on_local_side = false;
};

struct outage_match : netplay_test::pair_fixture {
    using pair_fixture::SetUp;
    using pair_fixture::TearDown;
    void TestBody() override {}

    static constexpr uint32_t kOutageAt = 600;  // the shown frame the wire goes dead on

    outage_result_t play() {
        outage_result_t out;
        connect_both();
        svc_table.netplay_finish = netplay_finish;
        script_score_request();
        svc_table.app_get_state = [] { return int32_t(4); };  // signed in
        use(0);
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.control[0] = GAME_SIDE_HUMAN;
        o.control[1] = 2;  // the other program's side
        o.rules = {90, 15, 2, 5};
        o.seed = 11;
        EXPECT_TRUE(matchrun::start(o));
        const uint32_t idle[3] = {0, 0, 0};
        matchrun::tick(idle, GAME_TICK_DRAWN);  // the screen's init
        sys_loop_set_module(&netplay_test::kRunnerModule);
        match_setup_online_t& setup = match_setup_get()->online;
        setup.in_match = 1;
        setup.local_place = 0;
        setup.match_kind = 2;  // rated: the game session records its result
        svc_table.netplay_set_match_phase(1);  // as the character select sets it
        deliver(netplay_msg_create(NETPLAY_MSG_PICK_DONE, {2}));
        uint32_t sent_to = 0;
        uint32_t settled_for = 0;
        for (uint32_t shown = 0; shown < 6000 && settled_for < 30; ++shown) {
            netplay_test::fake_us() += netplay_test::kFrameUs;
            const uint64_t now = net_clock_ms();
            const bool dead = shown >= kOutageAt;
            if (shown == kOutageAt) out.went_on = matchrun::match() && matchrun::match()->result == 0;
            if (dead) {
                wire.in_flight.clear();
            } else {
                // The other program's net play answers pings; its inputs arrive three frames ahead.
                use(1);
                wire.deliver(1, now);
                netplay_tick(NET_PHASE_RECEIVE, netplay_test::kFrameSeconds, now);
                netplay_tick(NET_PHASE_SEND, 0.0f, now);
            }
            use(0);
            wire.deliver(0, now);
            netplay_step_run(now);  // the service tick's pass over the step chains
            netplay_tick(NET_PHASE_RECEIVE, netplay_test::kFrameSeconds, now);
            const netplay_frames_t& f = side[0].frames;
            if (!dead && f.running && svc_table.netplay_peers_connected()) {
                std::vector<netplay_input_run_t> runs;
                for (uint32_t fr = sent_to + 1; fr <= f.current_frame + 3; ++fr)
                    runs.push_back({fr, 1, outage_pad(fr)});
                if (!runs.empty()) {
                    deliver(netplay_msg_create_runs(NETPLAY_MSG_INPUT, side[0].inputs.place[0].last_input_frame, runs.data(),
                                                    uint32_t(runs.size())));
                    sent_to = f.current_frame + 3;
                }
            }
            input_frame_t frame = {{outage_pad(shown * 3 + 11), 0, 0}};
            sys_frame_ticks(1, 17, svc_table.netplay_peers_connected(), &frame);
            netplay_tick(NET_PHASE_SEND, 0.0f, now);
            const match_online_end_t* results = match_end_online_state();
            if (results->started && results->record != MATCH_RECORD_OPEN) ++settled_for;
        }
        out.channel_lost = find_code("go_44") != std::string::npos;
        out.logged_unrecorded = find_code("online: result not recorded") != std::string::npos;
        out.left_sides = setup.left_sides;
        const match_online_end_t* results = match_end_online_state();
        out.record = results->record;
        if (const match_ctx_t* m = matchrun::match()) {
            for (int32_t side_index = 0; side_index < 2; ++side_index) {
                const sprite_t& word = m->hud.sprites[HUD_SPR_RESULT + side_index];
                out.word_shown[side_index] = (word.flags & SPR_IN_USE) != 0;
                out.word[side_index] = word.image.hash;
            }
        }
        if (const sprite_t* text = results->record_sprites[1]; text && (text->flags & SPR_IN_USE) && text->text) {
            out.notice = text->text;
            out.not_recorded = loc_get(TXT_RESULTS_NOT_RECORDED);
            out.notice_on_local_side = text->x < 960.0f;
        }
        matchrun::stop();
        sys_loop_set_module(nullptr);
        match_setup_get()->online = {};
        return out;
    }

    void deliver(netplay_msg_t* m) {
        netplay_msg_player(netplay_place_record(1), m);
        netplay_msg_free(m);
    }
};

TEST(NetplayUnrecordedResult, AForfeitWinAfterAnOutageShowsAsWonOnlyWhenTheBackendAcceptedIt) {
    struct row_t {
        const char* what;
        bool link_down;
        int64_t answer_after_ms;
        int32_t answer;
        bool recorded;
    };
    const row_t rows[] = {
        {"the backend accepted the report", false, 1500, 2, true},
        {"the report failed", false, 1500, 3, false},
        {"the report was never answered", false, -1, 2, false},
        {"the backend link was down when the report went out", true, -1, 2, false},
    };
    for (const row_t& r : rows) {
        outage_score = {};
        outage_score.link_down = r.link_down;
        outage_score.answer_after_ms = r.answer_after_ms;
        outage_score.answer = r.answer;
        outage_match run;
        run.SetUp();
        const outage_result_t out = run.play();
        run.TearDown();
        ASSERT_TRUE(out.went_on) << r.what << ": the match ended before the outage";
        EXPECT_TRUE(out.channel_lost) << r.what;
        EXPECT_EQ(out.left_sides & 2, 2) << r.what << ": the other place counts as gone";
        ASSERT_EQ(outage_score.reports.size(), 1u) << r.what;
        EXPECT_EQ(outage_score.reports[0][2], 2) << r.what << ": reported as a local win";
        EXPECT_EQ(out.record, r.recorded ? MATCH_RECORD_DONE : MATCH_RECORD_MISSING) << r.what;
        EXPECT_EQ(out.logged_unrecorded, !r.recorded) << r.what;
        EXPECT_TRUE(out.word_shown[1]) << r.what;
        EXPECT_EQ(out.word[1], uint32_t(IMG_HUD_RESULT_QUIT)) << r.what;
        EXPECT_EQ(out.word_shown[0], r.recorded) << r.what << ": the local win";
        if (r.recorded) {
            EXPECT_EQ(out.word[0], uint32_t(IMG_HUD_RESULT_WON)) << r.what;
            EXPECT_EQ(out.notice, "") << r.what;
        } else {
            EXPECT_NE(out.notice, "") << r.what;
            EXPECT_EQ(out.notice, out.not_recorded) << r.what;
            EXPECT_TRUE(out.notice_on_local_side) << r.what;
        }
    }
}

}  // namespace
