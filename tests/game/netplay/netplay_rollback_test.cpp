// The rollback steps, the sound queue and the end of a match, one side at a time: two connected
// contexts, a stand-in match on each, messages handed to the player handler set as they arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/match_setup.h"
#include "game/netplay/netplay_pair.h"
#include "game/netplay/netplay_standin.h"
#include "netplay/netplay_end.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_sound.h"
#include "netplay/netplay_steps.h"
#include "support/heap_calls.h"

namespace {

using netplay_test::standin_t;

struct sound_log_t {
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void* play(int32_t cue, float, void*) {
        lines().push_back("play " + std::to_string(cue));
        return reinterpret_cast<void*>(intptr_t(1000 + cue));
    }
    static void stop(void* i) { lines().push_back("stop " + std::to_string(intptr_t(i))); }
    static void param(void* i, int32_t index, float) {
        lines().push_back("param " + std::to_string(intptr_t(i)) + " " + std::to_string(index));
    }
    static void pitch(void* i, float) { lines().push_back("pitch " + std::to_string(intptr_t(i))); }
};
const netplay_sound_out_t kSoundLog = {sound_log_t::play, sound_log_t::stop, sound_log_t::param, sound_log_t::pitch};

struct rollback_fixture : netplay_test::pair_fixture {
    standin_t standin[2];
    std::vector<std::vector<int32_t>> scores[2];
    void SetUp() override {
        pair_fixture::SetUp();
        connect_both();
        svc_table.netplay_finish = netplay_finish;
        svc_table.session_send_score = [](int32_t l, int32_t o, int32_t kind, int32_t last) {
            static_cast<rollback_fixture*>(self())->scores[self()->current()].push_back({l, o, kind, last});
        };
        netplay_sound_out_set(&kSoundLog);
        sound_log_t::lines().clear();
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_get()->online = {};
        match_setup_get()->online.in_match = 1;
        for (int i = 0; i < 2; ++i) {
            use(i);
            standin_t::all()[&side[i]] = &standin[i];
            netplay_match_set(standin_t::match());
            svc_table.netplay_set_match_phase(1);
            netplay_begin(1);
        }
        use(0);
    }
    void TearDown() override {
        standin_t::all().clear();
        netplay_sound_out_set(nullptr);
        match_setup_get()->online = {};
        pair_fixture::TearDown();
    }
    // One tick of side 0 through slot 109 (one due tick), then the stand-in's tick.
    bool tick(uint8_t pad = 0) {
        use(0);
        uint32_t pads[2] = {pad, 0}, extra = 0;
        if (!netplay_frame_advance(&pads[0], &pads[1], false, 1, &extra)) return false;
        uint32_t n = extra ? extra : 1;
        for (uint32_t k = 0; k < n; ++k) {
            if (k > 0 && !netplay_frame_advance(&pads[0], &pads[1], k + 1 < n, 0, &extra)) return false;
            standin[0].tick(pads[0], pads[1]);
        }
        return true;
    }
    // Input runs of place 1 arriving at side 0.
    void remote_runs(uint32_t ack, std::vector<netplay_input_run_t> runs) {
        use(0);
        netplay_msg_t* m = netplay_msg_create_runs(NETPLAY_MSG_INPUT, ack, runs.data(), uint32_t(runs.size()));
        netplay_msg_player(netplay_place_record(1), m);
        netplay_msg_free(m);
    }
    netplay_place_input_t& in(int place) { return side[0].inputs.place[place]; }
    std::vector<netplay_msg_t*>& queued(int channel) { return netplay_place_record(1)->queue[channel]; }
};

TEST_F(rollback_fixture, PredictionsThatHoldRestoreNothingAndTheFirstMissRestoresItsFrame) {
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(tick());
    EXPECT_EQ(in(1).first_predicted, 1u);
    // Frames 1 to 5 as predicted (0): no restore.
    remote_runs(0, {{1, 5, 0}});
    EXPECT_EQ(side[0].frames.earliest_corrected, -1);
    EXPECT_EQ(in(1).first_predicted, 6u);
    // Frame 6 differs: the state saved for 5 comes back and frames 6 on run again.
    remote_runs(0, {{6, 1, 7}});
    EXPECT_EQ(side[0].frames.earliest_corrected, 5);
    const uint32_t before = standin[0].state.frame;
    ASSERT_TRUE(tick());
    EXPECT_EQ(standin[0].state.frame, before + 1);
    EXPECT_EQ(standin[0].reruns, 5u);  // frames 6 to 10
    EXPECT_EQ(standin[0].rerun_shown, 0u);
    // A correction for a frame not below the current one requests nothing.
    side[0].frames.earliest_corrected = -1;
    netplay_request_rollback(side[0].frames.current_frame);
    EXPECT_EQ(side[0].frames.earliest_corrected, -1);
}

TEST_F(rollback_fixture, BeyondSixteenPredictedFramesNothingIsSavedAndBothInputsAreZero) {
    for (int n = 0; n < 17; ++n) ASSERT_TRUE(tick(9));
    const uint32_t saved = uint32_t(side[0].frames.last_saved);
    ASSERT_EQ(side[0].frames.predicted_prev, 17u);
    use(0);
    uint32_t pads[2] = {0x1209, 0x3400 | 5}, extra = 0;
    ASSERT_TRUE(netplay_frame_advance(&pads[0], &pads[1], false, 1, &extra));
    EXPECT_EQ(pads[0], 0x1200u);
    EXPECT_EQ(pads[1], 0x3400u);
    EXPECT_EQ(uint32_t(side[0].frames.last_saved), saved);
}

TEST_F(rollback_fixture, AWatcherTargetsThreeHundredFramesBehindTheSlowerPlace) {
    use(0);
    netplay_set_mode(1);
    in(0).last_input_frame = 1000;
    in(1).last_input_frame = 1200;
    uint32_t pads[2] = {0, 0}, extra = 0;
    ASSERT_TRUE(netplay_frame_advance(&pads[0], &pads[1], true, 1, &extra));
    EXPECT_EQ(side[0].frames.catchup_phase, 2);
    // n - 1 = 700 - 1 + 1 - 1 frames to fast-forward from frame 1 to 700.
    EXPECT_EQ(side[0].frames.catchup_total, 699u);
    EXPECT_EQ(extra, 16u);  // at most 16 a frame
}

TEST_F(rollback_fixture, AWatcherInEarlyWaitsUntilItCanStayThreeHundredFramesBehind) {
    struct row_t {
        uint32_t newest[2];
        bool starts;
        uint32_t fast_forward;
    } rows[] = {{{120, 400}, false, 0}, {{301, 301}, false, 0}, {{400, 302}, true, 1}, {{700, 650}, true, 349}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.newest[0]);
        use(0);
        netplay_frames_reset();
        netplay_begin(1);
        netplay_set_mode(1);
        in(0).last_input_frame = r.newest[0];
        in(1).last_input_frame = r.newest[1];
        uint32_t pads[2] = {0, 0}, extra = 0;
        EXPECT_EQ(netplay_frame_advance(&pads[0], &pads[1], true, 1, &extra), r.starts);
        EXPECT_EQ(side[0].frames.catchup_phase, r.starts ? 2 : 1);
        EXPECT_EQ(side[0].frames.current_frame, 1u) << "no frame runs while it waits";
        if (r.starts) {
            EXPECT_EQ(side[0].frames.catchup_total, r.fast_forward);
        }
    }
}

TEST_F(rollback_fixture, HashesOutOfOrderAndThe300FrameRuns) {
    use(0);
    in(1).last_sent = 30;  // the newest local input sent: the other program hashes no later frame
    side[0].frames.matched_frame = 5;
    netplay_hash_record(1, 20, 2);
    netplay_hash_record(1, 10, 1);  // older than an entry: kept before it
    netplay_hash_record(1, 20, 3);  // same frame: overwritten
    netplay_hash_record(1, 31, 4);  // past the input sent: refused
    netplay_hash_record(1, 5, 5);   // at the newest matched frame: refused
    ASSERT_EQ(in(1).hashes.size(), 2u);
    EXPECT_EQ(in(1).hashes[0].frame, 10u);
    EXPECT_EQ(in(1).hashes[0].hash, 1u);
    EXPECT_EQ(in(1).hashes[1].frame, 20u);
    EXPECT_EQ(in(1).hashes[1].hash, 3u);

    // 300 frames of one byte to a place that acknowledged nothing: runs of 255 and 45.
    in(1).last_sent = 0;
    in(1).acked_frame = 0;
    for (auto* m : queued(0)) netplay_msg_free(m);
    queued(0).clear();
    const uint8_t byte = 4;
    side[0].inputs.option[13] = 0;
    netplay_input_send(&byte, 300);
    ASSERT_FALSE(queued(0).empty());
    const netplay_msg_t* m = queued(0).back();
    ASSERT_EQ(m->runs.size(), 2u);
    EXPECT_EQ(m->runs[0].repeat, 255);
    EXPECT_EQ(m->runs[1].repeat, 45);
    EXPECT_EQ(m->runs[1].first_frame, 256u);
}

// The local entries sent so far against the other place's list: a frame it never hashed (its list
// went past it) is skipped, a frame whose hash has not come yet waits, a differing hash fails and
// stays for every later check.
TEST_F(rollback_fixture, TheHashCheckSkipsAFrameTheOtherListPassedAndWaitsForOneToCome) {
    using list_t = std::vector<netplay_hash_entry_t>;
    struct row_t {
        const char* what;
        list_t mine, theirs;
        bool ok;
        list_t mine_after;
        uint32_t matched;
    };
    const row_t rows[] = {
        {"all there and equal", {{10, 1}, {11, 2}}, {{10, 1}, {11, 2}}, true, {}, 2},
        {"a frame they never hashed", {{10, 1}, {11, 2}, {12, 3}}, {{10, 1}, {12, 3}}, true, {}, 2},
        {"their hash still on its way", {{10, 1}, {11, 2}}, {{10, 1}}, true, {{11, 2}}, 1},
        {"older entries of theirs", {{10, 1}}, {{7, 9}, {8, 9}, {10, 1}}, true, {}, 1},
        {"a differing hash", {{10, 1}, {11, 2}}, {{10, 1}, {11, 7}}, false, {{11, 2}}, 1},
        {"a differing hash past a frame they skipped", {{10, 1}, {11, 2}}, {{11, 7}}, false, {{11, 2}}, 0},
    };
    use(0);
    for (const row_t& row : rows) {
        side[0].frames.hashes_matched = 0;
        side[0].frames.mismatch_told = 1;  // the mismatch line is not the point here
        in(0).hashes = row.mine;
        in(1).hashes = row.theirs;
        in(1).newest_hash_sent = 12;
        EXPECT_EQ(netplay_state_hash_check(), row.ok) << row.what;
        ASSERT_EQ(in(0).hashes.size(), row.mine_after.size()) << row.what;
        for (size_t k = 0; k < row.mine_after.size(); ++k) EXPECT_EQ(in(0).hashes[k].frame, row.mine_after[k].frame) << row.what;
        EXPECT_EQ(side[0].frames.hashes_matched, row.matched) << row.what;
        EXPECT_EQ(netplay_state_hash_check(), row.ok) << row.what << ": checked again";
    }
}

TEST_F(rollback_fixture, DelayRuleOneRecordsTwoFramesAhead) {
    use(0);
    side[0].inputs.option[13] = 1;
    side[0].inputs.option[8] = 2;
    const uint8_t byte = 6;
    const uint32_t next = side[0].frames.next_frame;
    netplay_input_send(&byte, 1);
    EXPECT_EQ(in(0).last_input_frame, next + 1);
    EXPECT_EQ(in(0).list.size(), 2u);
}

TEST_F(rollback_fixture, APeerCannotGrowTheListsPastTheWindow) {
    use(0);
    // 10,000 runs of 255 frames each, in one message (about 2.5 million frames).
    std::vector<netplay_input_run_t> runs;
    for (uint32_t r = 0; r < 10000; ++r) runs.push_back({1 + r * 255, 255, uint8_t(r)});
    remote_runs(0, runs);
    EXPECT_LE(in(1).list.size(), size_t(NETPLAY_WINDOW_PLAYER + 1));
    EXPECT_LE(in(1).last_input_frame, side[0].frames.current_frame + NETPLAY_WINDOW_PLAYER);
    // 100,000 hash messages for rising frames.
    for (uint32_t k = 1; k <= 100000; ++k) {
        netplay_msg_t* h = netplay_msg_create(NETPLAY_MSG_HASH, {k, k * 7});
        netplay_msg_player(netplay_place_record(1), h);
        netplay_msg_free(h);
    }
    EXPECT_LE(in(1).hashes.size(), size_t(NETPLAY_WINDOW_PLAYER + 1));
    const std::vector<std::string> all = codes();
    EXPECT_EQ(std::count(all.begin(), all.end(), "jn_04"), 1) << "logged once";
}

TEST_F(rollback_fixture, SoundsPlayOnceTheirFrameIsConfirmed) {
    use(0);
    // Nothing predicted: filed under F, played at the step of F + 1.
    remote_runs(0, {{1, 40, 0}});
    ASSERT_TRUE(tick());
    EXPECT_TRUE(netplay_sound_play(7, 0.0f, nullptr, nullptr));
    EXPECT_TRUE(sound_log_t::lines().empty());
    ASSERT_TRUE(tick());
    EXPECT_EQ(sound_log_t::lines(), (std::vector<std::string>{"play 7"}));
    // A stop with a null handle pointer passes no instance; a parameter change with a null handle
    // pointer goes to the instance started last in the same step.
    sound_log_t::lines().clear();
    netplay_sound_play(8, 0.0f, nullptr, nullptr);
    netplay_sound_param(nullptr, 3, 1.0f);
    netplay_sound_stop(nullptr);
    ASSERT_TRUE(tick());
    EXPECT_EQ(sound_log_t::lines(), (std::vector<std::string>{"play 8", "param 1008 3", "stop 0"}));

    // A sound of a predicted frame that is rolled back is not played; the re-run files it anew.
    for (int n = 0; n < 37; ++n) ASSERT_TRUE(tick());  // up to the end of the known inputs
    sound_log_t::lines().clear();
    ASSERT_TRUE(tick());  // a predicted frame
    netplay_sound_play(9, 0.0f, nullptr, nullptr);
    const uint32_t predicted = side[0].frames.current_frame;
    ASSERT_TRUE(tick());
    EXPECT_TRUE(sound_log_t::lines().empty());
    remote_runs(0, {{predicted, 5, 1}});  // differs from the prediction
    ASSERT_TRUE(tick());
    EXPECT_TRUE(sound_log_t::lines().empty()) << "the rolled-back frame's sound is thrown away";
}

// Steps of the sound queue for frames that stay predicted (place 1 has sent nothing), each filing
// `sounds` sounds with the frame as their cue.
struct sound_steps_t {
    netplay_ctx_t& side;
    void run(uint32_t frames, uint32_t sounds) {
        for (uint32_t n = 0; n < frames; ++n) {
            side.frames.current_frame += 1;
            netplay_sound_frame_step();
            for (uint32_t k = 0; k < sounds; ++k)
                netplay_sound_play(int32_t(side.frames.current_frame), 0.0f, nullptr, nullptr);
        }
    }
};

TEST_F(rollback_fixture, AFullSoundRingPlaysItsOldestFrameAndAFullFrameDropsTheRest) {
    use(0);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(tick());
    ASSERT_NE(netplay_first_predicted(), 0u);
    sound_log_t::lines().clear();
    const uint32_t first = side[0].frames.current_frame + 1;
    sound_steps_t steps{side[0]};
    steps.run(NETPLAY_SOUND_FRAMES, 1);
    EXPECT_TRUE(sound_log_t::lines().empty()) << "every frame is still predicted";
    steps.run(1, NETPLAY_SOUND_OPS + 3);
    ASSERT_EQ(sound_log_t::lines().size(), 1u);
    EXPECT_EQ(sound_log_t::lines()[0], "play " + std::to_string(first)) << "the oldest frame made room";
    sound_log_t::lines().clear();
    netplay_sound_flush();
    ASSERT_EQ(sound_log_t::lines().size(), NETPLAY_SOUND_FRAMES - 1 + NETPLAY_SOUND_OPS);
    EXPECT_EQ(sound_log_t::lines().front(), "play " + std::to_string(first + 1)) << "in frame order";
}

TEST_F(rollback_fixture, TheSoundQueueFilesAndPlaysWithoutTheHeap) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    use(0);
    remote_runs(0, {{1, 40, 0}});
    ASSERT_TRUE(tick());
    sound_steps_t steps{side[0]};
    // Sounds counted, not logged (the log's texts would take the heap).
    static int played = 0;
    played = 0;
    const netplay_sound_out_t counter = {[](int32_t, float, void*) -> void* { ++played; return nullptr; },
                                         [](void*) {}, [](void*, int32_t, float) {}, [](void*, float) {}};
    netplay_sound_out_set(&counter);
    mf2test::heap_calls_reset();
    mf2test::heap_calls_count(true);
    // Confirmed frames: each step plays the sounds the frame before filed.
    steps.run(30, 4);
    mf2test::heap_calls_count(false);
    netplay_sound_out_set(&kSoundLog);
    EXPECT_EQ(mf2test::heap_calls_ours(), 0);
    EXPECT_EQ(played, 29 * 4);
}

TEST_F(rollback_fixture, AWatcherFastForwardingDropsAllButTheLastTicksSounds) {
    use(0);
    side[0].frames.mode = 1;
    side[0].frames.catchup_phase = 2;
    side[0].frames.more_ticks = 1;
    EXPECT_TRUE(netplay_sound_play(5, 0.0f, nullptr, nullptr));
    side[0].frames.more_ticks = 0;
    EXPECT_TRUE(netplay_sound_play(6, 0.0f, nullptr, nullptr));
    EXPECT_EQ(sound_log_t::lines(), (std::vector<std::string>{"play 6"}));
}

TEST_F(rollback_fixture, TheResultChainReportsOnceBothEndAtTheSameConfirmedFrame) {
    struct row_t {
        const char* what;
        int32_t kind;
        int32_t local, other;
        int32_t outcome;
    };
    const row_t rows[] = {{"ranked", 1, 3, 1, 0}, {"lobby, won", 4, 3, 1, 2}, {"lobby, lost", 4, 1, 3, 3}, {"lobby, drawn", 4, 2, 2, 1}};
    for (const row_t& row : rows) {
        static int32_t outcome;
        outcome = 0;
        svc_table.lobby_report_outcome = [](int32_t o) { outcome = o; };
        match_setup_get()->online.match_kind = row.kind;
        scores[0].clear();
        use(0);
        netplay_results_clear();
        side[0].frames.match_phase = 1;
        netplay_begin(1);
        side[0].frames.current_frame = 5400;
        side[0].frames.confirmed = 5400;
        netplay_result_send(row.local, row.other);
        netplay_step_run(net_clock_ms());
        EXPECT_TRUE(netplay_result_pending()) << row.what;
        EXPECT_TRUE(scores[0].empty()) << row.what << ": reported before the other side's result";
        netplay_msg_t* r = netplay_msg_create(NETPLAY_MSG_RESULT, {5400});
        netplay_msg_player(netplay_place_record(1), r);
        netplay_msg_free(r);
        netplay_step_run(net_clock_ms());
        ASSERT_EQ(scores[0].size(), 1u) << row.what;
        EXPECT_EQ(scores[0][0], (std::vector<int32_t>{row.local, row.other, 0, 1})) << row.what;
        EXPECT_EQ(outcome, row.outcome) << row.what;
        EXPECT_FALSE(netplay_result_pending()) << row.what;
        EXPECT_FALSE(side[0].frames.running) << row.what;
    }
}

TEST_F(rollback_fixture, AnEndOnAPredictedInputWaitsForTheConfirmedFrameAndARestoreBeforeItCancels) {
    use(0);
    side[0].frames.current_frame = 5400;
    side[0].frames.confirmed = 5395;
    side[0].frames.result[1] = 5400;
    netplay_result_send(2, 1);
    netplay_step_run(net_clock_ms());
    EXPECT_TRUE(scores[0].empty()) << "both results agree, but frame 5400 is not confirmed";
    // A restore to 5400 or later leaves the chain; one to 5390 cancels it.
    netplay_frames_notify(NETPLAY_LISTEN_RESTORE, 5400);
    EXPECT_TRUE(netplay_result_pending());
    netplay_frames_notify(NETPLAY_LISTEN_RESTORE, 5390);
    EXPECT_FALSE(netplay_result_pending());
    // The re-run ends the match again; now the frame is confirmed.
    side[0].frames.confirmed = 5400;
    netplay_result_send(1, 2);
    netplay_step_run(net_clock_ms());
    ASSERT_EQ(scores[0].size(), 1u);
    EXPECT_EQ(scores[0][0], (std::vector<int32_t>{1, 2, 0, 1}));
}

TEST_F(rollback_fixture, ForfeitEntries) {
    use(0);
    // Slot 104 with the match-phase flag clear sends nothing; slot 102 then sends a leave.
    side[0].frames.match_phase = 0;
    for (auto* m : queued(1)) netplay_msg_free(m);
    queued(1).clear();
    EXPECT_FALSE(netplay_forfeit_alt());
    EXPECT_TRUE(queued(1).empty());
    std::vector<netplay_msg_t*>& to_other = queued(1);  // the record outlives the modules' restart
    EXPECT_TRUE(netplay_forfeit());
    ASSERT_FALSE(to_other.empty());
    EXPECT_EQ(to_other.back()->kind, NETPLAY_MSG_LEAVE);
}

TEST_F(rollback_fixture, AForfeitReceivedIsTheReceiversWinEvenWithTheFlagClear) {
    for (int flag : {1, 0}) {
        use(0);
        scores[0].clear();
        netplay_step_clear();
        side[0].frames.match_phase = uint8_t(flag);
        netplay_msg_t* m = netplay_msg_create(NETPLAY_MSG_FORFEIT, {1, 2});  // sender 1 set, receiver 2
        netplay_msg_player(netplay_place_record(1), m);
        netplay_msg_free(m);
        EXPECT_FALSE(side[0].steps.active.empty()) << "the finish chain starts, flag " << flag;
        netplay_step_run(net_clock_ms());
        if (flag) {
            ASSERT_EQ(scores[0].size(), 1u);
            EXPECT_EQ(scores[0][0], (std::vector<int32_t>{2, 1, 2, 0}));
        } else {
            EXPECT_TRUE(scores[0].empty());
        }
    }
}

}  // namespace
