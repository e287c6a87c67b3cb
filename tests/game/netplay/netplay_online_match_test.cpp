// Two programs' net play over the in-memory wire playing a stand-in match through the main loop's
// real tick loop: input delay, prediction, restores from the ring, compared hashes, the sound
// queue, and the end of the match with its result chain.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/match_setup.h"
#include "engine/ui.h"
#include "game/netplay/netplay_pair.h"
#include "game/netplay/netplay_standin.h"
#include "netplay/netplay_end.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_sound.h"
#include "netplay/netplay_steps.h"
#include "platform/sys.h"

namespace {

using netplay_test::encode_and_free;

using netplay_test::standin_state_t;
using netplay_test::standin_t;

struct link_case_t {
    const char* what;
    uint64_t delay_ms, jitter_ms;
    double loss, duplicate;
    uint32_t change_every;  // the scripted pads change every this many ticks
    bool jittered_frames;   // frames of 10 to 40 ms, else 16.67 ms
    uint32_t seed;
};

struct report_t {
    int32_t local, other, kind, last;
    bool operator==(const report_t& o) const {
        return local == o.local && other == o.other && kind == o.kind && last == o.last;
    }
};

// What one run leaves: per side its reports, the frames of its result messages, the hashes and
// inputs it sent, its stand-in's counts and the sounds it played.
struct record_t {
    std::vector<report_t> reports[2];
    std::vector<uint32_t> result_frames[2];
    std::map<uint32_t, uint32_t> hashes[2];
    std::map<uint32_t, uint8_t> inputs[2];
    uint32_t reruns[2] = {0, 0}, rerun_shown[2] = {0, 0}, rerun_not_1[2] = {0, 0}, end_calls[2] = {0, 0};
    std::vector<int32_t> played[2];
    int32_t session_event = 0;
    std::vector<std::pair<int32_t, uint32_t>> events[2];  // (code, shown tick) per side
    std::vector<std::vector<int32_t>> counted[2];         // slot 152's calls
    uint32_t deepest_restore[2] = {0, 0};
    uint32_t desyncs_sent[2] = {0, 0};  // messages 22 each side sent
    std::vector<std::string> mismatch_lines;  // both sides' "netplay mismatch" log lines
};

// The messages of every delivered channel packet from `from`, by kind: their bytes after the header
// (packets a test put on the wire in the sender's name, listed by their order, left out).
std::vector<std::vector<uint8_t>> messages_from(const netplay_test::wire_t& w, size_t from, uint16_t kind,
                                                const std::set<uint64_t>& injected = {}) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : w.delivered) {
        if (p.sender != w.sides[from].id || p.route == NETPLAY_ROUTE_CONNECT || injected.count(p.order)) continue;
        for (size_t at = 4; at + 4 <= p.bytes.size();) {
            const uint16_t length = uint16_t(p.bytes[at] | p.bytes[at + 1] << 8);
            const uint16_t k = uint16_t(p.bytes[at + 2] | p.bytes[at + 3] << 8);
            if (length < 4 || at + length > p.bytes.size()) break;
            if (k == kind) out.emplace_back(p.bytes.begin() + ptrdiff_t(at + 4), p.bytes.begin() + ptrdiff_t(at + length));
            at += length;
        }
    }
    return out;
}
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct recorded_sound_t {
    static std::map<const netplay_ctx_t*, std::vector<int32_t>>& played() {
        static std::map<const netplay_ctx_t*, std::vector<int32_t>> m;
        return m;
    }
    static void* play(int32_t cue, float, void*) {
        played()[netplay_ctx()].push_back(cue);
        return nullptr;
    }
    static void stop(void*) {}
    static void param(void*, int32_t, float) {}
    static void pitch(void*, float) {}
};
const netplay_sound_out_t kRecordedSound = {recorded_sound_t::play, recorded_sound_t::stop, recorded_sound_t::param,
                                             recorded_sound_t::pitch};

void standin_tick(game_memory_t*, input_frame_t* f) { standin_t::current().tick(f->pad[0], f->pad[1]); }
void online_no_init(game_memory_t*, sys_input_t*) {}
void online_no_map(sys_input_t*, input_frame_t*) {}
const game_module_t kStandinModule = {online_no_init, online_no_map, standin_tick, nullptr};

constexpr uint32_t kEndFrame = 5400;
constexpr uint32_t kPredictedMost = 16;  // the predicted frames a side saves states for

struct match_runner : netplay_test::pair_fixture {
    using pair_fixture::SetUp;
    using pair_fixture::TearDown;
    void TestBody() override {}

    standin_t standin[2];
    record_t rec;
    double next_at_ms[2] = {0, 0};
    double due_ms[2] = {0, 0};
    uint32_t shown[2] = {0, 0};
    std::mt19937 frame_random{1};
    const link_case_t* row = nullptr;
    std::set<uint64_t> injected;  // the wire orders of packets sent by a hostile test, not by a side
    // A pad byte the test holds back for a side: <0 none.
    std::function<uint8_t(int side, uint32_t shown)> pad_of;
    // The test's work at the start of each displayed frame of a side.
    std::function<void(int side)> on_frame;
    // The time from a side's frame to its next, from the drawn one (a stall makes it longer).
    std::function<double(int side, double ms)> frame_length;

    static match_runner* me() { return static_cast<match_runner*>(self()); }

    void start(const link_case_t& c) {
        row = &c;
        frame_random.seed(c.seed * 7 + 1);
        // No menu over the match: while the interface layer is open the local pad sends 0, so the
        // scripted inputs would never differ from a prediction. A screen run earlier in the process
        // may have left it open.
        ui_layer()->active = 0;
        ui_layer()->child = nullptr;
        sys_loop_set_module(&kStandinModule);
        netplay_sound_out_set(&kRecordedSound);
        recorded_sound_t::played().clear();
        svc_table.netplay_finish = netplay_finish;
        svc_table.session_send_score = [](int32_t l, int32_t o, int32_t kind, int32_t last) {
            me()->rec.reports[me()->current()].push_back({l, o, kind, last});
        };
        static void (*installed_event)(int32_t);
        installed_event = svc_table.netplay_session_event;
        svc_table.netplay_session_event = [](int32_t code) {
            const int i = me()->current();
            me()->rec.events[i].push_back({code, me()->shown[i]});
            installed_event(code);
        };
        svc_table.stats_count_result = [](int32_t l, int32_t o, int32_t reason) {
            me()->rec.counted[me()->current()].push_back({l, o, reason});
        };
        connect_both();
        wire.delay_ms = c.delay_ms;
        wire.jitter_ms = c.jitter_ms;
        wire.drop = c.loss;
        wire.duplicate = c.duplicate;
        wire.random.seed(c.seed);
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_get()->online = {};
        match_setup_get()->online.in_match = 1;
        for (int i = 0; i < 2; ++i) {
            use(i);
            standin[i].end_frame = kEndFrame;
            standin_t::all()[&side[i]] = &standin[i];
            netplay_match_set(standin_t::match());
            svc_table.netplay_set_match_phase(1);
            svc_table.netplay_begin(1);
            next_at_ms[i] = double(net_clock_ms());
        }
        if (!pad_of)
            pad_of = [this](int i, uint32_t k) {
                const uint32_t step = k / row->change_every;
                return uint8_t((step * 2654435761u + uint32_t(i) * 40503u + row->seed) >> 13);
            };
    }

    double frame_ms() {
        if (!row->jittered_frames) return 1000.0 / 60.0;
        return 10.0 + double(frame_random() % 3001) / 100.0;
    }

    // One displayed frame of a side: receive, the due ticks through the main loop's tick loop, send.
    void side_frame(int i, double dt_ms) {
        use(i);
        if (on_frame) on_frame(i);
        const uint64_t now = net_clock_ms();
        wire.deliver(size_t(i), now);
        netplay_step_run(now);
        netplay_tick(NET_PHASE_RECEIVE, float(dt_ms / 1000.0), now);
        due_ms[i] += std::min(dt_ms, 283.0);
        const uint32_t n = uint32_t(due_ms[i] * 60.0 / 1000.0);
        due_ms[i] -= double(n) * 1000.0 / 60.0;
        if (n && (svc_table.netplay_peers_connected() || svc_table.netplay_is_spectating())) {
            input_frame_t f = {{pad_of(i, shown[i]), 0, 0}};
            sys_frame_ticks(n, 283, true, &f);
            shown[i] += n;
        }
        netplay_tick(NET_PHASE_SEND, 0.0f, now);
    }

    bool reported(int i) const { return !rec.reports[i].empty(); }

    // Runs both sides until both reported or `most_ms` passed.
    void run(double most_ms) {
        const double until = double(net_clock_ms()) + most_ms;
        while (double(net_clock_ms()) < until) {
            netplay_test::fake_us() += 1000;
            const double now = double(net_clock_ms());
            for (int i = 0; i < 2; ++i) {
                if (now < next_at_ms[i]) continue;
                double dt = frame_ms();
                if (frame_length) dt = frame_length(i, dt);
                side_frame(i, dt);
                next_at_ms[i] += dt;
            }
            bool done = true;
            for (int i = 0; i < 2; ++i) {
                use(i);
                done = done && reported(i) && !netplay_result_pending();
            }
            if (done) break;
        }
    }

    void collect() {
        rec.session_event = match_setup_get()->online.session_event;
        for (const std::string& line : codes())
            if (line.find("netplay mismatch ") != std::string::npos) rec.mismatch_lines.push_back(line);
        for (int i = 0; i < 2; ++i) {
            for (const auto& m : messages_from(wire, size_t(i), NETPLAY_MSG_RESULT)) rec.result_frames[i].push_back(u32_at(m, 0));
            for (const auto& m : messages_from(wire, size_t(i), NETPLAY_MSG_HASH)) rec.hashes[i][u32_at(m, 0)] = u32_at(m, 4);
            rec.desyncs_sent[i] = uint32_t(messages_from(wire, size_t(i), NETPLAY_MSG_DESYNC).size());
            for (const auto& m : messages_from(wire, size_t(i), NETPLAY_MSG_INPUT, injected)) {
                const uint32_t n = u32_at(m, 4);
                for (uint32_t r = 0; r < n; ++r) {
                    const size_t at = 8 + 6 * r;
                    const uint32_t first = u32_at(m, at);
                    for (uint32_t k = 0; k < m[at + 4]; ++k) rec.inputs[i].emplace(first + k, m[at + 5]);
                }
            }
            rec.reruns[i] = standin[i].reruns;
            rec.rerun_shown[i] = standin[i].rerun_shown;
            rec.rerun_not_1[i] = standin[i].rerun_not_1;
            rec.end_calls[i] = standin[i].end_calls;
            rec.played[i] = recorded_sound_t::played()[&side[i]];
        }
    }

    void finish() {
        standin_t::all().clear();
        netplay_sound_out_set(nullptr);
        sys_loop_set_module(nullptr);
        match_setup_get()->online = {};
    }
};

record_t play(const link_case_t& c, const std::function<void(match_runner&)>& arrange = {}, double most_ms = 0) {
    match_runner r;
    r.SetUp();
    r.start(c);
    if (arrange) arrange(r);
    r.run(most_ms > 0 ? most_ms : kEndFrame * 1000.0 / 60.0 + 20000.0);
    r.collect();
    r.finish();
    r.TearDown();
    return r.rec;
}

// The hashes a lockstep run of the recorded inputs gives: frame F hashes the state that runs F.
std::map<uint32_t, uint32_t> lockstep(const record_t& rec, uint32_t last) {
    std::map<uint32_t, uint32_t> out;
    standin_state_t s{1, 12345, 0};
    for (uint32_t f = 1; f <= last; ++f) {
        out[f] = netplay_test::standin_hash(s);
        auto a = rec.inputs[0].find(f), b = rec.inputs[1].find(f);
        if (a == rec.inputs[0].end() || b == rec.inputs[1].end()) break;
        netplay_test::standin_step(s, a->second, b->second);
    }
    return out;
}

void expect_sound_once(const record_t& rec, const char* what) {
    for (int i = 0; i < 2; ++i) {
        std::set<int32_t> seen;
        for (int32_t cue : rec.played[i]) EXPECT_TRUE(seen.insert(cue).second) << what << ": cue " << cue << " twice on " << i;
        // Every sound of a frame confirmed well before the end played.
        for (uint32_t f = 50; f + 100 < kEndFrame; f += 50) EXPECT_TRUE(seen.count(int32_t(f))) << what << ": cue " << f << " on " << i;
    }
}

void expect_played_out(const record_t& rec, const char* what) {
    EXPECT_EQ(rec.session_event, 0) << what;
    EXPECT_TRUE(rec.mismatch_lines.empty()) << what << ": " << rec.mismatch_lines.front();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rec.reports[i].size(), 1u) << what << " side " << i;
        EXPECT_EQ(rec.reports[i][0].kind, 0) << what;
        EXPECT_EQ(rec.reports[i][0].last, 1) << what;
        ASSERT_FALSE(rec.result_frames[i].empty()) << what;
        EXPECT_EQ(rec.result_frames[i].back(), kEndFrame) << what;
        EXPECT_EQ(rec.rerun_shown[i], 0u) << what << " side " << i;
    }
    // One winner: each side's local score is the other's opponent score.
    EXPECT_EQ(rec.reports[0][0].local, rec.reports[1][0].other) << what;
    EXPECT_EQ(rec.reports[0][0].other, rec.reports[1][0].local) << what;
    // Confirmed hashes: the same on both sides and those of a lockstep run of the inputs sent.
    size_t common = 0;
    for (const auto& [frame, hash] : rec.hashes[0]) {
        auto other = rec.hashes[1].find(frame);
        if (other == rec.hashes[1].end()) continue;
        ++common;
        EXPECT_EQ(hash, other->second) << what << " frame " << frame;
    }
    EXPECT_GE(common, size_t(kEndFrame - 60)) << what;
    const std::map<uint32_t, uint32_t> reference = lockstep(rec, kEndFrame);
    size_t checked = 0;
    for (const auto& [frame, hash] : rec.hashes[0]) {
        auto r = reference.find(frame);
        if (r == reference.end()) continue;
        ++checked;
        if (hash != r->second) {
            ADD_FAILURE() << what << ": frame " << frame << " differs from the lockstep run";
            break;
        }
    }
    EXPECT_GE(checked, size_t(kEndFrame - 60)) << what;
    expect_sound_once(rec, what);
}

TEST(NetplayOnlineMatch, StandInMatchesPlayOutAlikeOverEveryLink) {
    const link_case_t rows[] = {
        {"clean link, steady frames", 0, 0, 0.0, 0.0, 30, false, 1},
        {"50 ms, inputs every frame", 50, 0, 0.0, 0.0, 1, false, 2},
        {"100 ms, jitter 20, loss 10 %", 100, 20, 0.10, 0.0, 30, false, 3},
        {"200 ms, jitter 40, loss 30 %, duplicates", 200, 40, 0.30, 0.10, 1, false, 4},
        {"150 ms, jitter 20, loss 20 %, jittered frames", 150, 20, 0.20, 0.05, 30, true, 5},
        {"80 ms, jittered frames, inputs every frame", 80, 10, 0.05, 0.0, 1, true, 6},
        // Past 16 predicted frames: restores every frame, some forced.
        {"300 ms, jitter 20, loss 5 %, jittered frames, inputs every frame", 300, 20, 0.05, 0.0, 1, true, 21},
        {"350 ms, jitter 20, loss 5 %, inputs every frame", 350, 20, 0.05, 0.0, 1, false, 22},
    };
    for (const link_case_t& row : rows) {
        const record_t rec = play(row);
        expect_played_out(rec, row.what);
        if (row.delay_ms >= 50) {
            EXPECT_GT(rec.reruns[0] + rec.reruns[1], 0u) << row.what << ": no frame ran again";
        }
    }
}

// One program's frames start late or stop for a while (its elapsed time is capped, so the ticks
// it missed are lost): the one behind runs ticks on top of its due ones until both run the same
// frame at the same moment, and they stay so, with few frames run again; the match plays out
// alike on both.
TEST(NetplayOnlineMatch, AProgramThatFellBehindComesLevelAndStaysLevel) {
    struct row_t {
        link_case_t link;
        int side;        // the side that falls behind
        uint32_t at;     // at its shown tick (0: it starts late)
        double ms;       // by how long
        int32_t spread;  // the frames the two may differ by when level (frames of 10-40 ms differ more)
    };
    const row_t rows[] = {
        {{"clean 50 ms link, the joining side starts 700 ms late", 50, 2, 0.0, 0.0, 7, false, 31}, 1, 0, 700, 1},
        {{"100 ms, jitter 20, loss 10 %, the joining side stops for 1 s", 100, 20, 0.10, 0.0, 7, false, 32}, 1, 600,
         1000, 2},
        {{"150 ms, jitter 20, loss 20 %, jittered frames, the host stops for 1.5 s", 150, 20, 0.20, 0.0, 7, true, 33}, 0,
         900, 1500, 4},
    };
    constexpr uint32_t kLevelWithin = 600;  // ticks after the stop
    for (const row_t& row : rows) {
        const char* what = row.link.what;
        struct gap_t {
            uint32_t shown;
            int32_t frames;    // side 0's next frame less side 1's
            bool too_many[2];  // a side went on past the predicted frames it saves states for
        };
        std::vector<gap_t> gaps;
        uint32_t reruns_at_level[2] = {0, 0};
        bool stopped = false;
        const record_t rec = play(row.link, [&](match_runner& r) {
            if (row.at == 0) r.next_at_ms[row.side] += row.ms;
            r.frame_length = [&, rr = &r](int i, double dt) {
                if (i != row.side || stopped || row.at == 0 || rr->shown[i] < row.at) return dt;
                stopped = true;
                return dt + row.ms;
            };
            r.on_frame = [&, rr = &r](int i) {
                if (i != 0 || !rr->side[0].frames.running || !rr->side[1].frames.running) return;
                const uint32_t shown = rr->shown[0];
                gaps.push_back({shown, int32_t(rr->side[0].frames.next_frame) - int32_t(rr->side[1].frames.next_frame),
                                {rr->side[0].frames.predicted_prev > kPredictedMost,
                                 rr->side[1].frames.predicted_prev > kPredictedMost}});
                if (shown <= row.at + kLevelWithin)
                    for (int k = 0; k < 2; ++k) reruns_at_level[k] = rr->standin[k].reruns;
            };
        });
        expect_played_out(rec, what);
        int32_t widest = 0, widest_before = 0;
        uint32_t steady = 0, too_many[2] = {0, 0};
        for (const gap_t& g : gaps) {
            if (g.shown > row.at + 60 && g.shown <= row.at + 120) widest_before = std::max(widest_before, std::abs(g.frames));
            if (g.shown <= row.at + kLevelWithin || g.shown >= kEndFrame) continue;
            widest = std::max(widest, std::abs(g.frames));
            ++steady;
            for (int k = 0; k < 2; ++k) too_many[k] += g.too_many[k];
        }
        EXPECT_GT(widest_before, 20) << what << ": the stop set them apart";
        EXPECT_GT(steady, 2000u) << what;
        EXPECT_LE(widest, row.spread) << what << ": apart still " << kLevelWithin << " ticks after the stop";
        // Level, a frame runs again only when a prediction failed, and seldom past the saved
        // states (a run of losses); on a clean link that outruns the input delay, never.
        for (int k = 0; k < 2; ++k) {
            EXPECT_LE(too_many[k], steady / 100) << what << " side " << k << ": past the saved states on " << too_many[k]
                                                 << " of " << steady << " frames";
            if (row.link.loss == 0.0) {
                EXPECT_EQ(rec.reruns[k], reruns_at_level[k]) << what << " side " << k;
            }
        }
    }
}

TEST(NetplayOnlineMatch, ACaseRunTwiceGivesTheSameRecord) {
    const link_case_t row = {"120 ms, jitter 30, loss 15 %", 120, 30, 0.15, 0.05, 1, true, 9};
    const record_t a = play(row), b = play(row);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a.reports[i], b.reports[i]);
        EXPECT_EQ(a.hashes[i], b.hashes[i]);
        EXPECT_EQ(a.inputs[i], b.inputs[i]);
        EXPECT_EQ(a.reruns[i], b.reruns[i]);
    }
}

// The first event of a side and the shown tick it came at.
std::pair<int32_t, uint32_t> first_event(const record_t& rec, int i) {
    return rec.events[i].empty() ? std::pair<int32_t, uint32_t>{0, 0} : rec.events[i].front();
}

TEST(NetplayOnlineMatch, InjectedFaultsEndTheMatchTheirWay) {
    const link_case_t link = {"50 ms, loss 5 %", 50, 0, 0.05, 0.0, 30, false, 11};
    constexpr uint32_t kAt = 1000;  // the shown tick the fault is injected at
    const uint32_t one_way = 3, delay = 5;

    // A flipped state byte on one side: event 5 on both within 16 + delay + one-way frames (the
    // side told by message 22 one more one-way later).
    {
        const record_t rec = play(link, [&](match_runner& r) {
            r.on_frame = [&r, done = false](int i) mutable {
                if (i == 1 && !done && r.shown[1] >= kAt) {
                    r.standin[1].state.acc ^= 0x10;
                    done = true;
                }
            };
        }, 40000);
        for (int i = 0; i < 2; ++i) {
            const auto [code, at] = first_event(rec, i);
            EXPECT_EQ(code, 5) << "side " << i;
            EXPECT_LE(at, kAt + 16 + delay + 2 * one_way + 2) << "side " << i;
            // Told once each way: its own check, the other side's message 22 and the channel that
            // message fails.
            EXPECT_LE(std::count_if(rec.events[i].begin(), rec.events[i].end(), [](const auto& e) { return e.first == 5; }), 3)
                << "side " << i;
            EXPECT_LE(rec.desyncs_sent[i], 1u) << "side " << i;
        }
        // The log names the frame and both hashes, for a player's report.
        ASSERT_FALSE(rec.mismatch_lines.empty());
        unsigned frame = 0, mine = 0, theirs = 0;
        const std::string& line = rec.mismatch_lines.front();
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("netplay mismatch "), "netplay mismatch %u %x %x", &frame, &mine, &theirs), 3)
            << line;
        EXPECT_GE(frame, kAt - 16) << line;
        EXPECT_NE(mine, theirs) << line;
    }
    // A flipped packet byte: the receiver's event 6.
    {
        const record_t rec = play(link, [&](match_runner& r) {
            r.on_frame = [&r, done = false](int i) mutable {
                if (i != 0 || done || r.shown[0] < kAt) return;
                for (auto& p : r.wire.in_flight)
                    if (p.to == 0 && p.route == NETPLAY_ROUTE_CHANNEL_1 && p.bytes.size() > 8) {
                        p.bytes[p.bytes.size() - 1] ^= 0x01;
                        done = true;
                        break;
                    }
            };
        }, 40000);
        EXPECT_EQ(first_event(rec, 0).first, 6);
    }
    // A 25 s cut: code 1 and the finish chain on both sides.
    {
        const record_t rec = play(link, [&](match_runner& r) {
            r.on_frame = [&r](int) {
                if (r.shown[0] >= kAt) r.wire.in_flight.clear();
            };
        }, 60000);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(first_event(rec, i).first, 1) << "side " << i;
            ASSERT_EQ(rec.reports[i].size(), 1u) << "side " << i;
            EXPECT_EQ(rec.reports[i][0].kind, 2) << "side " << i;
            EXPECT_EQ(rec.reports[i][0].last, 0) << "side " << i;
        }
    }
    // A forfeit: the sender reports kind 1, the receiver's finish chain counts its win.
    {
        const record_t rec = play(link, [&](match_runner& r) {
            r.on_frame = [&r, done = false](int i) mutable {
                if (i == 1 && !done && r.shown[1] >= kAt) {
                    done = true;
                    EXPECT_TRUE(svc_table.netplay_forfeit());
                }
            };
        }, 30000);
        ASSERT_EQ(rec.reports[1].size(), 1u);
        EXPECT_EQ(rec.reports[1][0].kind, 1);
        ASSERT_EQ(rec.reports[0].size(), 1u);
        EXPECT_EQ(rec.reports[0][0].kind, 2);
        ASSERT_EQ(rec.counted[0].size(), 1u);
        EXPECT_EQ(rec.counted[0][0][2], 2) << "the receiver counts a win";
    }
}


// A checked packet from side 1 reaching side 0 at once on a channel route, as the other program
// would send it.
void inject(match_runner& r, const char* route, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(4);
    const uint32_t check = XXH32(payload.data(), payload.size(), 0);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(check >> (8 * i));
    p.insert(p.end(), payload.begin(), payload.end());
    r.injected.insert(r.wire.order);
    r.wire.in_flight.push_back({net_clock_ms(), r.wire.order++, 0, route, r.wire.sides[1].id, p});
}

// What a hostile other program does to side 0 at one shown tick, or on every frame from then.
struct hostile_row_t {
    const char* what;
    std::function<void(match_runner&)> act;
    bool every_frame;
    bool played_out;  // the match plays out alike, else both sides end it as a lost link
};

TEST(NetplayOnlineMatch, AHostilePeerEndsTheMatchAlikeOnBothSides) {
    const link_case_t link = {"50 ms", 50, 0, 0.0, 0.0, 30, false, 12};
    constexpr uint32_t kAt = 1000;
    const std::vector<uint8_t> long_header = {0xff, 0xff, NETPLAY_MSG_HASH, 0};  // says 65535 bytes, has 4
    const hostile_row_t rows[] = {
        {"an input 300 frames ahead",
         [](match_runner& r) {
             const netplay_input_run_t run = {r.side[0].frames.current_frame + 300, 1, 0x2a};
             inject(r, NETPLAY_ROUTE_CHANNEL_0,
                    encode_and_free(netplay_msg_create_runs(NETPLAY_MSG_INPUT, r.side[1].inputs.place[0].last_input_frame, &run, 1)));
         },
         false, true},
        {"an acknowledgement past what was sent",
         [](match_runner& r) {
             inject(r, NETPLAY_ROUTE_CHANNEL_0, encode_and_free(netplay_msg_create_runs(NETPLAY_MSG_INPUT, 0xffffffffu, nullptr, 0)));
         },
         false, true},
        {"a message longer than its packet, reliable channel",
         [long_header](match_runner& r) { inject(r, NETPLAY_ROUTE_CHANNEL_1, long_header); }, false, true},
        {"a message longer than its packet, input channel",
         [long_header](match_runner& r) { inject(r, NETPLAY_ROUTE_CHANNEL_0, long_header); }, false, true},
        {"a watcher's match end from the player",
         [](match_runner& r) { inject(r, NETPLAY_ROUTE_CHANNEL_1, encode_and_free(netplay_msg_create(NETPLAY_MSG_MATCH_END_LOCAL, {0, 1}))); },
         false, true},
        {"a watcher's stream end from the player",
         [](match_runner& r) { inject(r, NETPLAY_ROUTE_CHANNEL_1, encode_and_free(netplay_msg_create(NETPLAY_MSG_WATCH_END))); }, false,
         true},
        {"a watcher's match end scheduled by the player",
         [](match_runner& r) {
             const std::vector<uint8_t> inner = encode_and_free(netplay_msg_create(NETPLAY_MSG_MATCH_END_LOCAL, {0, 0}));
             inject(r, NETPLAY_ROUTE_CHANNEL_1,
                    encode_and_free(netplay_msg_create_scheduled(1, r.side[0].frames.current_frame + 5, inner.data(), uint16_t(inner.size()))));
         },
         false, true},
        {"a peer that answers pings but sends no input",
         [](match_runner& r) {
             auto& f = r.wire.in_flight;
             f.erase(std::remove_if(f.begin(), f.end(),
                                    [&](const auto& p) {
                                        return p.to == 0 && p.sender == r.wire.sides[1].id && p.route == NETPLAY_ROUTE_CHANNEL_0;
                                    }),
                     f.end());
         },
         true, false},
        // Not hostile: a link that carries nothing for 10 s comes back before the silent limit.
        {"a link silent for 10 s",
         [](match_runner& r) {
             if (r.shown[1] < kAt + 600) r.wire.in_flight.clear();
         },
         true, true},
    };
    for (const hostile_row_t& row : rows) {
        const record_t rec = play(link, [&](match_runner& r) {
            r.on_frame = [&r, &row, done = false](int i) mutable {
                if (i != 0 || r.shown[1] < kAt || (done && !row.every_frame)) return;
                done = true;
                row.act(r);
            };
        }, 120000);
        if (row.played_out) {
            expect_played_out(rec, row.what);
            continue;
        }
        // Ended as a lost link on both sides, well before the match's end, with one result.
        for (int i = 0; i < 2; ++i) {
            const auto [code, at] = first_event(rec, i);
            EXPECT_EQ(code, 1) << row.what << " side " << i;
            EXPECT_LT(at, kEndFrame) << row.what << " side " << i;
            ASSERT_EQ(rec.reports[i].size(), 1u) << row.what << " side " << i;
            EXPECT_EQ(rec.reports[i][0].kind, 2) << row.what << " side " << i;
        }
        EXPECT_EQ(rec.reports[0][0].local, rec.reports[1][0].other) << row.what;
        EXPECT_EQ(rec.reports[0][0].other, rec.reports[1][0].local) << row.what;
    }
}

}  // namespace
