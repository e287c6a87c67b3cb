// Two game programs on one machine play a whole ranked match against the test backend over a
// lossy, jittery peer-to-peer link (the backend's relay), through the real frame on the real
// clock: hub, ranked match (the hub's first item), select, the match with scripted pads, the
// results, then both quit.
// Both must see the same match and the same result, report it once and count it mirrored; the
// run also takes the game thread's CPU per frame against the same match played offline.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "game/e2e/harness.h"
#include "game/netplay/two_programs_script.h"
#include "match/match.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "match/match_phase.h"
#include "netplay/netplay_stats.h"
#include "netplay/svc.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using TwoProgramsOverALossyLink = mf2e2e::Test;
using mf2two::lines_holding;
using mf2two::held_t;
using mf2two::screen_is;

constexpr uint32_t kAccounts[2] = {1001, 1002};
constexpr int kRunMs = 20 * 60 * 1000;
constexpr uint32_t kTicksMost = 60 * 60 * 15;
constexpr uint32_t kVersusBy = 60 * 120;  // a run that has not reached the match by then ends
constexpr int32_t kResultsPrompt = 5;   // the results' step once the rating plates have counted
constexpr int32_t kResultsCount = 4;    // the step that counts the plates, after the score came back
constexpr uint32_t kPredictedMost = 16;

// ---- in the child ----

// Set before a run forks: whether it plays through net play (the frames measured are those of
// the running match either way); the folder where the two programs meet on the hub after the
// match, and the program's account.
bool online_run = true;
std::string meet_dir;
uint32_t own_account = 0;

bool match_in_play() {
    return screen_is(&match_versus_screen) && match_current && match_current->result == 0 &&
           (!online_run || svc_table.netplay_rollback_enabled());
}

// Scripted play while the match runs (none on the results, where a confirm would vote for a
// rematch): each side walks a cycle of its own and presses A now and then, so that the remote
// input keeps changing under prediction.
uint32_t play_buttons(int32_t side, uint32_t tick) {
    static constexpr uint32_t kWalk[2][4] = {{SYS_PAD_UP, SYS_PAD_RIGHT, SYS_PAD_DOWN, 0},
                                             {SYS_PAD_DOWN, 0, SYS_PAD_UP, SYS_PAD_LEFT}};
    const uint32_t period = side ? 23 : 29;
    uint32_t b = kWalk[side][(tick / period) % 4];
    if (tick % (side ? 53 : 47) < 4) b |= SYS_PAD_A;
    return b;
}

uint32_t online_pad(int pad, uint32_t tick) {
    if (pad != 0 || !screen_is(&match_versus_screen) || !match_current || match_current->result != 0) return 0;
    return play_buttons(mf2two::local_place(), tick);
}

uint32_t offline_pad(int pad, uint32_t tick) {
    if (pad > 1 || !screen_is(&match_versus_screen) || !match_current || match_current->result != 0) return 0;
    return play_buttons(pad, tick);
}

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The game thread's CPU of each frame that runs the match (from one frame's end to the next's,
// less the pacing's wait for the next tick, which spins on the clock and the yield), and what the
// versus and results screens show.
struct watch_t {
    double last_cpu = -1;
    bool was_in_play = false;
    std::vector<double> frame_ms;
    std::vector<double> frame_at_s;  // when each measured frame ended, on the machine's steady clock
    double wait_from = -1, wait_to = -1;  // the frame's first and last yield
    void (*yield)() = nullptr;
    bool ratings_shown = false, results_shown = false;
    // What the game thread's counters show for frames over kLongFrameMs (the first few): page
    // faults and involuntary switches say whether the time went to the kernel or the machine.
    rusage last_usage{};
    std::vector<std::string> long_frames;
};
watch_t watch;
constexpr double kLongFrameMs = 4.0;
constexpr size_t kLongFramesShown = 8;

void timed_yield() {
    const double from = thread_cpu_ms();
    if (watch.wait_from < 0) watch.wait_from = from;
    watch.yield();
    watch.wait_to = thread_cpu_ms();
}

void time_the_waits() {
    watch.yield = sys_clock()->yield;
    sys_clock()->yield = timed_yield;
}

// Set before a run forks: where the run writes each measured frame's end time and CPU, one line a
// frame (none when empty).
std::string frames_file;

double steady_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void print_frame_cpu() {
    if (!frames_file.empty()) {
        std::ofstream out(frames_file);
        out.precision(12);
        for (size_t i = 0; i < watch.frame_ms.size(); ++i) out << watch.frame_at_s[i] << " " << watch.frame_ms[i] << "\n";
    }
    std::vector<double> v = watch.frame_ms;
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    std::printf("frame cpu: %zu %.4f %.4f %.4f\n", v.size(), sum / double(v.size()), v[v.size() * 99 / 100], v.back());
    for (const std::string& line : watch.long_frames) std::printf("%s\n", line.c_str());
}

void print_ratings(const char* when) {
    const match_online_end_t* end = match_end_online_state();
    for (int32_t place = 0; place < 2; ++place) {
        svc_profile_t profile = {};
        const bool known = svc_table.session_get_player_profile(&profile, place);
        std::printf("%s place %d profile %d rating %d change %d plate %d %d\n", when, int(place), int(known),
                    int(profile.rating), int(profile.rating_change), int(end->plates[place].shown),
                    int(end->plates[place].rating));
    }
}

void print_results() {
    const match_ctx_t* m = match_current;
    std::printf("results local %d outcome %d sets %d %d wins %d %d\n", int(match_setup_online_get()->online.local_place),
                int(match_outcome(m)), int(m->sets[0]), int(m->sets[1]), int(m->wins[0]), int(m->wins[1]));
    print_ratings("results");
}

// Back on the hub each program marks it in the meeting folder, and both quit once both are there
// (or after a minute alone): a program that quits first leaves the game session, which the other,
// still in it on the hub, would log as the other player leaving (go_49 <3>).
bool both_on_hub() {
    static uint32_t since = 0;
    if (since == 0) {
        since = game_tick_count();
        std::ofstream(meet_dir + "/hub_" + std::to_string(own_account)) << "1";
    }
    int there = 0;
    for (uint32_t account : kAccounts) there += std::ifstream(meet_dir + "/hub_" + std::to_string(account)).good();
    return there == 2 || game_tick_count() - since > 3600;
}

// After every frame; true once the match's results were shown, the screen went on and both
// programs are on the hub.
bool observe_match_frame() {
    const double now = thread_cpu_ms();
    const bool in_play = match_in_play();
    if (watch.frame_ms.empty()) {
        watch.frame_ms.reserve(kTicksMost);
        watch.frame_at_s.reserve(kTicksMost);
    }
    const double waited = watch.wait_from >= 0 ? watch.wait_to - watch.wait_from : 0.0;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    if (watch.last_cpu >= 0 && in_play && watch.was_in_play) {
        const double ms = now - watch.last_cpu - waited;
        watch.frame_ms.push_back(ms);
        watch.frame_at_s.push_back(steady_s());
        if (ms > kLongFrameMs && watch.long_frames.size() < kLongFramesShown) {
            const rusage& was = watch.last_usage;
            char line[200];
            std::snprintf(line, sizeof line,
                          "long frame: tick %u, %.2f ms, %ld minor and %ld major page faults, %ld involuntary switches, "
                          "ended at %.3f s",
                          game_tick_count(), ms, usage.ru_minflt - was.ru_minflt, usage.ru_majflt - was.ru_majflt,
                          usage.ru_nivcsw - was.ru_nivcsw, watch.frame_at_s.back());
            watch.long_frames.emplace_back(line);
        }
    }
    watch.last_usage = usage;
    watch.last_cpu = thread_cpu_ms();  // the counters' own reading is in no frame
    watch.wait_from = watch.wait_to = -1;
    if (online_run && in_play && !watch.was_in_play) {
        // The match's court and characters, for the same match offline beside this one.
        static bool marked = false;
        if (!marked) {
            marked = true;
            std::ofstream(meet_dir + "/match_" + std::to_string(own_account))
                << int(game->court) << " " << int(game->character[0]) << " " << int(game->character[1]) << "\n";
        }
    }
    watch.was_in_play = in_play;
    if (!online_run) {
        if (!match_current || match_current->result == 0) return false;
        print_frame_cpu();
        return true;
    }
    static bool versus_seen = false;
    versus_seen = versus_seen || screen_is(&match_versus_screen);
    if (!versus_seen && game_tick_count() > kVersusBy) {
        std::printf("no match within %u ticks\n", kVersusBy);
        return true;
    }
    if (!watch.ratings_shown && in_play) {
        watch.ratings_shown = true;
        print_ratings("versus");
    }
    const match_online_end_t* end = match_end_online_state();
    if (!watch.results_shown && screen_is(&match_versus_screen) && match_current && end->started &&
        end->step >= kResultsCount) {
        watch.results_shown = true;
        print_results();
    }
    if (!watch.results_shown || screen_is(&match_versus_screen) || !both_on_hub()) return false;
    print_frame_cpu();
    return true;
}

void online_script(mf2e2e::Run& run, const std::string& name, uint32_t account, const std::string& http,
                   const std::string& shared) {
    mf2two::to_ranked_match(run, account, http, shared, online_pad)
        .before(0, time_the_waits)
        .capture_when(name + "_results", [] {
            const match_online_end_t* end = match_end_online_state();
            return screen_is(&match_versus_screen) && end->started && end->step == kResultsPrompt;
        })
        .until(observe_match_frame)
        .ticks(kTicksMost);
}

// ---- in the parent ----

struct frame_cpu_t {
    size_t frames = 0;
    double mean = 0, p99 = 0, worst = 0;
};

frame_cpu_t frame_cpu(const std::string& out) {
    frame_cpu_t f;
    const std::vector<std::string> lines = lines_holding(out, "frame cpu: ");
    if (lines.size() == 1) std::sscanf(lines[0].c_str(), "frame cpu: %zu %lf %lf %lf", &f.frames, &f.mean, &f.p99, &f.worst);
    return f;
}

struct restore_t {
    int frame;
    unsigned depth;
    bool forced;
};

std::vector<restore_t> restores(const std::string& log) {
    std::vector<restore_t> found;
    for (const std::string& line : lines_holding(log, "netplay restore ")) {
        restore_t r{};
        if (std::sscanf(line.c_str(), "netplay restore %d %u", &r.frame, &r.depth) != 2) continue;
        r.forced = line.find(" forced") != std::string::npos;
        found.push_back(r);
    }
    return found;
}

// The record of the statistics file for (group, character), its check verified; all zero when
// the file or the record is missing or damaged.
save_stats_record_t stats_record(const std::string& path, int32_t group, int32_t character) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    save_stats_record_t r{};
    const size_t at = STATS_HEADER_BYTES + size_t(group * STATS_ENTRIES + character) * STATS_RECORD_BYTES;
    if (bytes.size() < at + STATS_RECORD_BYTES || std::memcmp(bytes.data(), "ZOZO", 4) != 0) return r;
    std::memcpy(&r, bytes.data() + at, STATS_RECORD_BYTES);
    if (save_stats_check(r) != r.check) return save_stats_record_t{};
    return r;
}

struct shown_t {
    int local = -1, outcome = -1, sets[2] = {-1, -1}, wins[2] = {-1, -1};
    int known[2] = {0, 0}, rating[2] = {0, 0}, change[2] = {0, 0}, plate_shown[2] = {0, 0}, plate_rating[2] = {0, 0};
    int before[2] = {-1, -1};  // the ratings at the match's start
};

shown_t results_shown(const std::string& out) {
    shown_t s;
    for (const std::string& line : lines_holding(out, "results local "))
        std::sscanf(line.c_str(), "results local %d outcome %d sets %d %d wins %d %d", &s.local, &s.outcome, &s.sets[0],
                    &s.sets[1], &s.wins[0], &s.wins[1]);
    for (const std::string& line : lines_holding(out, "results place ")) {
        int place = -1, known = 0, rating = 0, change = 0, shown = 0, plate = 0;
        if (std::sscanf(line.c_str(), "results place %d profile %d rating %d change %d plate %d %d", &place, &known,
                        &rating, &change, &shown, &plate) != 6 || place < 0 || place > 1)
            continue;
        s.known[place] = known, s.rating[place] = rating, s.change[place] = change;
        s.plate_shown[place] = shown, s.plate_rating[place] = plate;
    }
    for (const std::string& line : lines_holding(out, "versus place ")) {
        int place = -1, known = 0, rating = 0;
        if (std::sscanf(line.c_str(), "versus place %d profile %d rating %d", &place, &known, &rating) == 3 &&
            place >= 0 && place < 2 && known)
            s.before[place] = rating;
    }
    return s;
}

double percent(int64_t part, int64_t whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : 0.0; }

// The same match offline: the same court, characters and scripted pads on one program's two
// pads, no net play. On the real clock its frames are paced as the online programs' are (each
// waits for its tick, and what else runs on the machine meanwhile cools its caches); on the
// virtual clock they run back to back.
void offline_script(mf2e2e::Run& offline, int court, const int characters[2], bool real_clock) {
    online_run = false;
    watch = watch_t{};
    const int chosen[2] = {characters[0], characters[1]};
    offline.plug(0).plug(1)
        .start_at(&match_versus_screen, [court, chosen] {
            game_mode_set(GAME_MODE_LOCAL);
            game_side_control_set(0, GAME_SIDE_HUMAN);
            game_side_control_set(1, GAME_SIDE_HUMAN);
            game->court = court;
            game->character[0] = chosen[0];
            game->character[1] = chosen[1];
        }, 10)
        .before(0, time_the_waits)
        .pad_fn(offline_pad)
        .until(observe_match_frame)
        .ticks(kTicksMost);
    if (real_clock) offline.real_clock();
}

mf2e2e::Result offline_match(int court, const int characters[2], bool real_clock) {
    mf2e2e::Run offline;
    offline_script(offline, court, characters, real_clock);
    return offline.go(kRunMs);
}

// Each measured frame's end time (steady clock, seconds) and CPU (ms), as a run wrote them.
std::vector<std::pair<double, double>> timed_frames(const std::string& file) {
    std::vector<std::pair<double, double>> frames;
    std::ifstream in(file);
    for (double at = 0, ms = 0; in >> at >> ms;) frames.emplace_back(at, ms);
    return frames;
}

// The mean CPU of the frames that ended in [from, to], and how many did.
std::pair<double, size_t> mean_within(const std::vector<std::pair<double, double>>& frames, double from, double to) {
    double sum = 0;
    size_t count = 0;
    for (const auto& [at, ms] : frames)
        if (at >= from && at <= to) {
            sum += ms;
            ++count;
        }
    return {count ? sum / double(count) : 0.0, count};
}

// The match that the first program started (its court and characters), once it has started.
bool started_match(uint32_t account, int* court, int characters[2]) {
    std::ifstream in(meet_dir + "/match_" + std::to_string(account));
    return in && (in >> *court >> characters[0] >> characters[1]);
}

TEST_F(TwoProgramsOverALossyLink, SlowWholeRankedMatchEndsWithOneResultOnBoth) {
    const auto began = std::chrono::steady_clock::now();
    mf2test::TempDir shared;
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared.path(),
                                  "--p2p-link", "delay=150,jitter=20,loss=20"});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    mf2test::TempDir meet;
    mf2e2e::Run runs[2];
    online_run = true;
    meet_dir = meet.path();
    for (int i = 0; i < 2; ++i) {
        online_script(runs[i], i ? "lossy_b" : "lossy_a", kAccounts[i], backend.httpEndpoint(), shared.path());
        own_account = kAccounts[i];
        frames_file = meet_dir + "/frames_" + std::to_string(kAccounts[i]);
        runs[i].start(kRunMs);
    }
    std::future<mf2e2e::Result> waits[2] = {std::async(std::launch::async, [&] { return runs[0].wait(); }),
                                            std::async(std::launch::async, [&] { return runs[1].wait(); })};

    // The backend's events while both play, read as they come so that none is lost.
    std::map<std::pair<std::string, std::string>, std::pair<int64_t, int64_t>> ways;  // -> forwarded, dropped
    std::vector<mf2test::BackendEvent> reports, conflicts;
    std::map<std::string, std::string> user_of_account;
    std::ofstream backend_log(mf2e2e::frames_dir() + "/lossy_backend.log");
    auto take_events = [&] {
        for (const std::string& line : backend.takeLines()) {
            backend_log << line << "\n";
            const std::optional<mf2test::BackendEvent> e = mf2test::parseBackendEvent(line);
            if (!e) continue;
            const std::string name = (*e)["event"];
            if (name == "link") {
                std::pair<int64_t, int64_t>& way = ways[{(*e)["from"], (*e)["to"]}];
                way.first = std::max(way.first, e->number("forwarded"));
                way.second = std::max(way.second, e->number("dropped"));
            } else if (name == "results") {
                reports.push_back(*e);
            } else if (name == "results-conflict") {
                conflicts.push_back(*e);
            } else if (name == "storefront-login" && (*e)["result"] == "accepted") {
                // A storefront id holds the account in its low 32 bits.
                const uint64_t id = std::strtoull((*e)["storefrontId"].c_str(), nullptr, 10);
                user_of_account[std::to_string(id & 0xffffffffu)] = (*e)["user"];
            }
        }
    };
    // The same match offline, on the real clock beside the two programs from when their match
    // starts: the baseline that their frames are held against, on the machine in the same state
    // (how fast this machine runs the same frames drifts by twice over minutes).
    mf2e2e::Run beside;
    bool beside_started = false;
    for (int i = 0; i < 2; ++i)
        while (waits[i].wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
            take_events();
            int court = -1, characters[2] = {-1, -1};
            if (!beside_started && started_match(kAccounts[0], &court, characters)) {
                beside_started = true;
                offline_script(beside, court, characters, true);
                frames_file = meet_dir + "/frames_offline";
                beside.start(kRunMs);
                frames_file.clear();
            }
        }
    const mf2e2e::Result results[2] = {waits[0].get(), waits[1].get()};
    EXPECT_TRUE(beside_started) << "the first program started no match";
    const mf2e2e::Result alongside = beside_started ? beside.wait() : mf2e2e::Result{};
    EXPECT_EQ(alongside.process.exit_code, 0) << alongside.process.err;
    backend.command("link-stats");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    take_events();
    EXPECT_FALSE(backend.overflowed());
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("two programs: %.1f s wall\n", wall_s);

    // Both logs stay beside the captures for a look after the run.
    for (int i = 0; i < 2; ++i) {
        std::ofstream(mf2e2e::frames_dir() + (i ? "/lossy_b.log" : "/lossy_a.log")) << results[i].log;
        std::ofstream(mf2e2e::frames_dir() + (i ? "/lossy_b.out" : "/lossy_a.out")) << results[i].process.out;
    }
    for (const mf2e2e::Result& r : results) {
        std::string shown;
        for (const mf2e2e::screen_start_t& start : r.starts) shown += " " + start.name + "@" + std::to_string(start.tick);
        EXPECT_FALSE(r.process.timed_out) << "screens:" << shown;
        EXPECT_EQ(r.process.exit_code, 0) << "screens:" << shown << "\n" << r.process.err;
        // Once its result chain is done (go_26) each program leaves the results screen on its own
        // clock: the one that leaves first leaves the game session, which the other, still on its
        // results screen, may hear of first (the leave message, go_49 <3>, or the peer's loss, <4>)
        // when that reaches it sooner than its own screen ends. Any other session event, or one
        // before the results, is a fault.
        const size_t results_done = r.log.find("[MF2]go_26");
        for (size_t at = r.log.find("go_49"); at != std::string::npos; at = r.log.find("go_49", at + 1)) {
            const std::string line = r.log.substr(at, r.log.find('\n', at) - at);
            const bool other_left_after_results = results_done != std::string::npos && at > results_done &&
                                                  (line == "go_49 <3>" || line == "go_49 <4>");
            if (other_left_after_results) std::printf("after the results: %s\n", line.c_str());
            else ADD_FAILURE() << "a session event: " << line;
        }
    }

    // The relay dropped its share each way.
    ASSERT_EQ(ways.size(), 2u) << "one relay, two ways";
    for (const auto& [way, counts] : ways) {
        const double dropped = percent(counts.second, counts.first + counts.second);
        std::printf("link %s -> %s: %lld forwarded, %lld dropped (%.1f %%)\n", way.first.c_str(), way.second.c_str(),
                    static_cast<long long>(counts.first), static_cast<long long>(counts.second), dropped);
        EXPECT_GE(dropped, 15.0) << way.first << " -> " << way.second;
    }

    // Both played the same match: the same start, no mismatch, each matched the other's hashes
    // over all but 1 % of the frames up to the one end frame both sent in message 20, and both
    // hashed that frame alike.
    const std::vector<std::string> match_line[2] = {lines_holding(results[0].log, "online: match "),
                                                    lines_holding(results[1].log, "online: match ")};
    ASSERT_EQ(match_line[0].size(), 1u);
    ASSERT_EQ(match_line[1].size(), 1u);
    EXPECT_EQ(match_line[0][0], match_line[1][0]);
    mf2programs::hash_log_t hashes[2];
    unsigned end_frame[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        hashes[i] = mf2programs::hash_log(results[i].log);
        ASSERT_TRUE(hashes[i].found) << "program " << i << " logged no hash summary";
        EXPECT_EQ(hashes[i].mismatches, 0u) << "program " << i;
        EXPECT_LE(hashes[i].matched, hashes[i].sent) << "program " << i;
        const std::vector<std::string> sent = lines_holding(results[i].log, "netplay result ");
        ASSERT_FALSE(sent.empty()) << "no message 20";
        EXPECT_TRUE(mf2programs::results_once_each(results[i].log)) << "program " << i << ": an end frame logged twice";
        ASSERT_EQ(std::sscanf(sent.back().c_str(), "netplay result %u", &end_frame[i]), 1);
        std::printf("program %d: %zu results sent, end frame %u, %u hashes sent, %u matched\n", i, sent.size(),
                    end_frame[i], hashes[i].sent, hashes[i].matched);
        EXPECT_GE(double(hashes[i].matched), 0.99 * double(end_frame[i])) << "program " << i;
    }
    EXPECT_EQ(end_frame[0], end_frame[1]);
    ASSERT_TRUE(hashes[0].end_hashed && hashes[1].end_hashed) << "both hashed the end frame";
    EXPECT_EQ(hashes[0].end_hash, hashes[1].end_hash);
    if (hashes[0].last_frame == hashes[1].last_frame) {
        EXPECT_EQ(hashes[0].last_hash, hashes[1].last_hash);
    }

    // Restores on both sides, none deeper than the ring unless forced; their depths. Forced ones
    // (past the saved states) are few: a program that ran frames ahead of the other would force
    // one on about every other frame.
    std::map<unsigned, int> depths;
    for (int i = 0; i < 2; ++i) {
        const std::vector<restore_t> done = restores(results[i].log);
        EXPECT_FALSE(done.empty()) << "program " << i << " never restored";
        int forced = 0;
        for (const restore_t& r : done) {
            ++depths[r.depth];
            forced += r.forced;
            if (!r.forced) {
                EXPECT_LE(r.depth, kPredictedMost) << "program " << i << " restore to " << r.frame;
            }
        }
        std::printf("program %d: %zu restores, %d forced\n", i, done.size(), forced);
        EXPECT_LE(forced, int(end_frame[i] / 50)) << "program " << i << " forced restores";
    }
    std::printf("restore depths (frames: count):");
    for (const auto& [depth, count] : depths) std::printf(" %u:%d", depth, count);
    std::printf("\n");

    // Both results screens show the same outcome and sets, with the ratings changed as the backend
    // answered (+15 and -15; a rating does not fall below 0); the backend got one report from
    // each, naming one winner.
    const shown_t shown[2] = {results_shown(results[0].process.out), results_shown(results[1].process.out)};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(shown[i].local, -1) << "program " << i << " showed no results\n" << results[i].process.out;
        std::printf("program %d (place %d): outcome %d sets %d-%d, ratings %d -> %d (%+d) and %d -> %d (%+d)\n", i,
                    shown[i].local, shown[i].outcome, shown[i].sets[0], shown[i].sets[1], shown[i].before[0],
                    shown[i].rating[0], shown[i].change[0], shown[i].before[1], shown[i].rating[1], shown[i].change[1]);
    }
    ASSERT_EQ(shown[0].local + shown[1].local, 1) << "one program in each place";
    EXPECT_EQ(shown[0].outcome, shown[1].outcome);
    EXPECT_EQ(shown[0].sets[0], shown[1].sets[0]);
    EXPECT_EQ(shown[0].sets[1], shown[1].sets[1]);
    const int outcome = shown[0].outcome;
    ASSERT_TRUE(outcome == MATCH_DRAW || outcome == MATCH_SIDE_0_WON || outcome == MATCH_SIDE_1_WON) << outcome;
    const int winner_place = outcome == MATCH_SIDE_0_WON ? 0 : outcome == MATCH_SIDE_1_WON ? 1 : -1;
    for (int i = 0; i < 2; ++i)
        for (int place = 0; place < 2; ++place) {
            EXPECT_TRUE(shown[i].known[place]) << "program " << i << " place " << place;
            const int before = shown[i].before[place];
            ASSERT_GE(before, 0) << "program " << i << " showed no rating of place " << place << " at the start";
            const int answered = winner_place < 0 ? 0 : place == winner_place ? 15 : -15;
            const int after = std::max(0, before + answered);
            EXPECT_EQ(shown[i].rating[place], after) << "program " << i << " place " << place;
            EXPECT_EQ(shown[i].change[place], after - before) << "program " << i << " place " << place;
            EXPECT_TRUE(shown[i].plate_shown[place]) << "program " << i << " place " << place;
            EXPECT_EQ(shown[i].plate_rating[place], shown[i].rating[place]) << "program " << i << " place " << place;
        }
    ASSERT_EQ(reports.size(), 2u) << "one report from each program";
    EXPECT_NE(reports[0]["client"], reports[1]["client"]);
    EXPECT_EQ(reports[0]["winner"], reports[1]["winner"]);
    EXPECT_TRUE(conflicts.empty()) << conflicts.front().line;
    const int program_of_place[2] = {shown[0].local == 0 ? 0 : 1, shown[0].local == 0 ? 1 : 0};
    if (winner_place >= 0) {
        const std::string winner = user_of_account[std::to_string(kAccounts[program_of_place[winner_place]])];
        EXPECT_FALSE(winner.empty());
        EXPECT_EQ(reports[0]["winner"], winner);
    }

    // Each statistics file counts the match in group 1 (the ranked match's kind 2) for its own
    // character: a win and a loss, or two draws.
    int characters[2] = {-1, -1};
    ASSERT_EQ(std::sscanf(match_line[0][0].c_str(), "online: match court %*d characters %d %d", &characters[0],
                          &characters[1]),
              2);
    for (int i = 0; i < 2; ++i) {
        const int place = shown[i].local;
        const save_stats_record_t r = stats_record(runs[i].user_file("Stats.bin"), 1, characters[place]);
        std::printf("program %d Stats.bin group 1 character %d: played %u wins %u draws %u losses %u\n", i,
                    characters[place], r.played, r.wins, r.draws, r.losses);
        EXPECT_EQ(r.played, 1u) << "program " << i;
        EXPECT_EQ(r.wins, winner_place == place ? 1u : 0u) << "program " << i;
        EXPECT_EQ(r.losses, winner_place >= 0 && winner_place != place ? 1u : 0u) << "program " << i;
        EXPECT_EQ(r.draws, winner_place < 0 ? 1u : 0u) << "program " << i;
    }

    // The same match offline again, alone on the real clock after the online one, and on the
    // virtual clock with its frames back to back: shown beside the baseline.
    int court = -1;
    ASSERT_EQ(std::sscanf(match_line[0][0].c_str(), "online: match court %d", &court), 1);
    const mf2e2e::Result alone = offline_match(court, characters, true);
    EXPECT_EQ(alone.process.exit_code, 0) << alone.process.err;
    const mf2e2e::Result back_to_back = offline_match(court, characters, false);
    EXPECT_EQ(back_to_back.process.exit_code, 0) << back_to_back.process.err;
    const frame_cpu_t lossy[2] = {frame_cpu(results[0].process.out), frame_cpu(results[1].process.out)};
    const frame_cpu_t plain = frame_cpu(alongside.process.out), after = frame_cpu(alone.process.out),
                      hot = frame_cpu(back_to_back.process.out);
    for (int i = 0; i < 2; ++i)
        std::printf("game-thread CPU per frame, program %d over the lossy link: %zu frames, mean %.3f ms, p99 %.3f ms, "
                    "worst %.3f ms\n", i, lossy[i].frames, lossy[i].mean, lossy[i].p99, lossy[i].worst);
    std::printf("game-thread CPU per frame, the same match offline beside them: %zu frames, mean %.3f ms, p99 %.3f ms, "
                "worst %.3f ms\n", plain.frames, plain.mean, plain.p99, plain.worst);
    std::printf("game-thread CPU per frame, the same match offline after them: %zu frames, mean %.3f ms, p99 %.3f ms, "
                "worst %.3f ms\n", after.frames, after.mean, after.p99, after.worst);
    std::printf("game-thread CPU per frame, the same match offline, frames back to back: %zu frames, mean %.3f ms, "
                "p99 %.3f ms, worst %.3f ms\n", hot.frames, hot.mean, hot.p99, hot.worst);
    const std::pair<const char*, const std::string*> outputs[] = {{"program 0", &results[0].process.out},
                                                                   {"program 1", &results[1].process.out},
                                                                   {"offline beside", &alongside.process.out},
                                                                   {"offline after", &alone.process.out},
                                                                   {"offline, back to back", &back_to_back.process.out}};
    for (const auto& [who, out] : outputs)
        for (const std::string& line : lines_holding(*out, "long frame: ")) std::printf("%s %s\n", who, line.c_str());
    // The two programs and the offline match over the time all three played: the ratio of one run.
    const std::vector<std::pair<double, double>> timed[3] = {
        timed_frames(meet_dir + "/frames_" + std::to_string(kAccounts[0])),
        timed_frames(meet_dir + "/frames_" + std::to_string(kAccounts[1])), timed_frames(meet_dir + "/frames_offline")};
    if (!timed[0].empty() && !timed[1].empty() && !timed[2].empty()) {
        double from = timed[2].front().first, to = timed[2].back().first;
        for (int i = 0; i < 2; ++i) {
            from = std::max(from, timed[i].front().first);
            to = std::min(to, timed[i].back().first);
        }
        const auto offline_span = mean_within(timed[2], from, to);
        std::printf("over the %.1f s that all three played: offline mean %.3f ms (%zu frames)\n", to - from,
                    offline_span.first, offline_span.second);
        for (int i = 0; i < 2; ++i) {
            const auto online_span = mean_within(timed[i], from, to);
            std::printf("over the %.1f s that all three played: program %d mean %.3f ms (%zu frames), x%.2f the "
                        "offline mean\n", to - from, i, online_span.first, online_span.second,
                        offline_span.first > 0 ? online_span.first / offline_span.first : 0.0);
        }
    } else {
        ADD_FAILURE() << "a run wrote no frame times";
    }
    if (plain.mean > 0 && after.mean > 0 && hot.mean > 0)
        for (int i = 0; i < 2; ++i)
            std::printf("program %d against offline beside: mean x%.2f, p99 x%.2f, worst x%.2f; against offline after: "
                        "mean x%.2f; against frames back to back: mean x%.2f\n", i, lossy[i].mean / plain.mean,
                        lossy[i].p99 / plain.p99, lossy[i].worst / plain.worst, lossy[i].mean / after.mean,
                        lossy[i].mean / hot.mean);
    EXPECT_GT(lossy[0].frames, 0u);
    EXPECT_GT(lossy[1].frames, 0u);
    EXPECT_GT(plain.frames, 0u);
    EXPECT_GT(after.frames, 0u);
    EXPECT_GT(hot.frames, 0u);
}

}  // namespace

