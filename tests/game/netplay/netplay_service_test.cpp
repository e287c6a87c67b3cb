// The online service's start, stop and tick: the endpoints list, the step chains, the stop chain
// and the leave chain, on a fake clock with the online slots scripted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_service.h"
#include "netplay/netplay_steps.h"
#include "netplay/netplay_transport.h"
#include "netplay/svc.h"
#include "netplay_fixture.h"
#include "support/test_support.h"

namespace {

// Checks how an endpoints file becomes a list of zero-ended texts, how step chains run by due time
// and answer, and how the stop and leave chains wait for the online layer. The step tests pass
// `probe` to the step calls and read its log in `ran`; the chain tests set the answers of the
// service table in `service_script` and read the timed calls back from it. Both are globals, so
// the fixtures empty them before each test. `split` copies the list by its size, because the list
// holds zeros.
std::string split(const std::string& text) {
    mem_stream_t* out = nullptr;
    mem_stream_create(&out, 256, MEM_STREAM_NATIVE);
    netplay_endpoints_split(text.data(), text.size(), out);
    std::string list(reinterpret_cast<const char*>(out->data), mem_stream_size(out));
    mem_stream_destroy(&out);
    return list;
}

TEST(EndpointsList, LinesBecomeTextsEndedByAnEmptyOne) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal, zeros included. In the first row the
    // blank lines add no text, so the list is a, zero, b, zero and one more zero for the empty
    // text that ends it: 5 bytes.
    const struct {
        std::string file, list;
    } cases[] = {
        {"a\r\n\r\n\nb"s, "a\0b\0\0"s},
        {"\r\n\r\n"s, "\0"s},
        {""s, "\0"s},
        {"x"s, "x\0\0"s},
        {"x\n"s, "x\0\0"s},
        {"a\r\r\nb\r"s, "a\r\0b\0\0"s},  // one CR before the break is dropped
        {" a \n\tb"s, " a \0\tb\0\0"s},   // nothing else is trimmed
        {"http://127.0.0.1:1\nhttp://127.0.0.1:2\n"s, "http://127.0.0.1:1\0http://127.0.0.1:2\0\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.file), c.list) << c.file;
}

TEST(EndpointsList, AMissingOrOversizedFileGivesNoList) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("mf2-endpoints-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string missing = (folder / "missing.list").string();
    EXPECT_EQ(netplay_endpoints_read(missing.c_str()), nullptr);
    const std::string big = (folder / "big.list").string();
    {
        // The inner block closes the stream, so the bytes are in the file before it is read below.
        std::ofstream out(big, std::ios::binary);
        out << std::string(NETPLAY_ENDPOINTS_MAX_BYTES + 1, 'a');
    }
    EXPECT_EQ(netplay_endpoints_read(big.c_str()), nullptr);
    const std::string good = (folder / "good.list").string();
    {
        std::ofstream out(good, std::ios::binary);
        out << "http://a:1\r\n\r\n\nhttps://b";
    }
    mem_stream_t* list = netplay_endpoints_read(good.c_str());
    ASSERT_NE(list, nullptr);
    // The 22 bytes are 10 + 1 for the first text, 9 + 1 for the second and 1 for the ending zero.
    // Without the length the string would stop at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list->data), mem_stream_size(list)),
              std::string("http://a:1\0https://b\0\0", 22));
    mem_stream_destroy(&list);
    std::filesystem::remove_all(folder);
}

// A list that cannot be read whole or holds a line that is no endpoint is refused, named on
// standard error with why; the built-in endpoints stay. A missing list is no damage.
TEST(EndpointsList, ADamagedListIsRefusedAndNamed) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string file;
        bool taken;
    } cases[] = {
        {"two endpoints", "http://127.0.0.1:48080\nhttps://example.test\n"s, true},
        {"cut in its scheme", "http://127.0.0.1:48080\nhtt"s, false},
        {"a scheme and nothing else", "http://\n"s, false},
        {"garbled bytes", "http://127.0.0.1:48080\n\x8f\x01\x9ahttp\n"s, false},
        {"a space in the host", "http://127.0.0.1 :48080\n"s, false},
        {"a zero byte", "http://a\0b\n"s, false},
        {"too large", std::string(NETPLAY_ENDPOINTS_MAX_BYTES + 1, 'h'), false},
    };
    mf2test::TempDir dir;
    const std::string path = dir.file("endpoints.list");
    for (const auto& c : cases) {
        mf2test::write_file(path, c.file);
        testing::internal::CaptureStderr();
        mem_stream_t* list = netplay_endpoints_read(path.c_str());
        EXPECT_EQ(mf2test::refused_lines(testing::internal::GetCapturedStderr(), path), c.taken ? 0 : 1) << c.what;
        EXPECT_EQ(list != nullptr, c.taken) << c.what;
        if (list) mem_stream_destroy(&list);
    }
    // A refused file gives null as well, so the empty standard error is what tells a missing file
    // from a damaged one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(netplay_endpoints_read(dir.file("missing.list").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- Step chains ----

std::vector<std::string> ran;

struct service_probe_t {
    char name;
    int32_t answer;
};

int32_t probe(void* data, uint64_t now) {
    const auto* p = static_cast<service_probe_t*>(data);
    ran.push_back(std::string(1, p->name) + "@" + std::to_string(now));
    return p->answer;
}

struct StepChains : netplay_test::context_fixture {
    void SetUp() override {
        context_fixture::SetUp();
        ran.clear();
        // A delay counts from the time of the last pass, so a pass at 0 makes 0 the base for the
        // steps a test starts.
        netplay_step_run(0);
    }
    void TearDown() override {
        netplay_step_clear();
        context_fixture::TearDown();
    }
    // Counts started steps alone: a child is not in this list until its parent is done.
    size_t active() { return ctx.steps.active.size(); }
};

TEST_F(StepChains, PassRules) {
    const struct {
        const char* name;
        int32_t first_answer;
        uint64_t child_delay;
        std::vector<std::string> first_pass;  // what runs in the pass at 0
        size_t active_after;                  // steps left active after it
    } cases[] = {
        {"done: a due child runs in the same pass", 1, 0, {"a@0", "b@0"}, 1},
        {"done: a child not yet due waits", 1, 10, {"a@0"}, 1},
        {"2 drops the descendants", 2, 0, {"a@0"}, 0},
        {"0 keeps the step", 0, 0, {"a@0"}, 1},
        {"any other value keeps it", 7, 0, {"a@0"}, 1},
        {"a negative value keeps it", -1, 0, {"a@0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        // Answers such as 0, 7 and -1 leave a step active, which would run again in the next row's
        // pass.
        netplay_step_clear();
        // b answers 0 and stays active, so d, though due at once, must not run. It would show in
        // the log if a pass went on below an unfinished step.
        const service_probe_t a = {'a', c.first_answer}, b = {'b', 0}, d = {'d', 1};
        netplay_step_t* first = netplay_step_start(0, probe, &a, sizeof a);
        // The inner call returns the new child b, so d hangs below b and not beside it.
        netplay_step_then(netplay_step_then(first, c.child_delay, probe, &b, sizeof b), 0, probe, &d, sizeof d);
        netplay_step_run(0);
        EXPECT_EQ(ran, c.first_pass);
        EXPECT_EQ(active(), c.active_after);
    }
}

TEST_F(StepChains, DueTimesOrderAndData) {
    netplay_step_run(100);
    service_probe_t a = {'a', 1};
    const service_probe_t b = {'b', 1}, c = {'c', 1};
    // With a size of 0 the step holds the caller's pointer, so `a` has to live as long as the step
    // does.
    netplay_step_t* first = netplay_step_start(5, probe, &a, 0);  // points at a
    // The 20 ms count from a's due time, 105, and not from the pass that ends a: a ends at 124,
    // and b still runs at 125.
    netplay_step_then(first, 20, probe, &b, sizeof b);            // due at 125
    netplay_step_start(0, probe, &c, sizeof c);                   // due at 100, after the first in the list
    EXPECT_EQ(netplay_step_data(first), &a);
    a.answer = 0;  // the step reads the caller's record
    // a stands first in the list but is due at 105; it does not hold back c behind it.
    netplay_step_run(104);
    EXPECT_EQ(ran, (std::vector<std::string>{"c@104"}));
    netplay_step_run(105);
    EXPECT_EQ(ran.back(), "a@105");
    // The pass at 124 reads this answer and ends a. b then takes its place in the list, 1 ms short
    // of being due, so one step is active and the last log entry is a's.
    a.answer = 1;
    netplay_step_run(124);
    EXPECT_EQ(ran.back(), "a@124");
    EXPECT_EQ(active(), 1u);
    netplay_step_run(125);
    EXPECT_EQ(ran.back(), "b@125");
    EXPECT_EQ(active(), 0u);
}

TEST_F(StepChains, CancelAndClear) {
    const service_probe_t keep = {'k', 0};
    netplay_step_t* one = netplay_step_start(0, probe, &keep, sizeof keep);
    netplay_step_t* child = netplay_step_then(one, 0, probe, &keep, sizeof keep);
    netplay_step_t* two = netplay_step_start(0, probe, &keep, sizeof keep);
    netplay_step_cancel(child);  // not active: nothing happens
    EXPECT_EQ(active(), 2u);
    netplay_step_cancel(one);
    ASSERT_EQ(active(), 1u);
    EXPECT_EQ(ctx.steps.active[0], two);
    netplay_step_start(0, probe, &keep, sizeof keep);
    netplay_step_clear();
    EXPECT_EQ(active(), 0u);
    // Late enough for every step started above to be due: the empty log shows that the cancelled
    // step's child did not run either.
    netplay_step_run(1000);
    EXPECT_TRUE(ran.empty());
}

// ---- The stop and leave chains over a scripted table ----

struct service_scripted_t {
    // True makes the chains wait before they leave the party; false lets them go on at once.
    bool forfeit = false;
    int32_t score_state = 0;
    bool score_busy = false;
    bool session_busy = false;
    bool app_busy = false;
    int32_t party_mode = 0;
    bool party_busy = false;
    std::vector<std::string> calls;
    int updates = 0;
};
service_scripted_t service_script;

std::string at(const char* what) { return std::string(what) + "@" + std::to_string(net_clock_ms()); }

// The defaults go in first, as they would otherwise overwrite the scripted slots. The functions
// read `service_script` when they are called, so a test can change an answer after this, even
// between two passes.
void script_table() {
    svc_reset_defaults();
    service_script = service_scripted_t{};
    svc_table.netplay_forfeit = [] {
        service_script.calls.push_back(at("forfeit"));
        return service_script.forfeit;
    };
    svc_table.session_get_score_state = [] { return service_script.score_state; };
    svc_table.session_score_is_busy = [] { return service_script.score_busy; };
    svc_table.session_is_busy = [] { return service_script.session_busy; };
    svc_table.app_is_busy = [] { return service_script.app_busy; };
    svc_table.party_get_mode = [] { return service_script.party_mode; };
    svc_table.party_is_busy = [] { return service_script.party_busy; };
    svc_table.party_leave = [] { service_script.calls.push_back(at("party_leave")); };
    svc_table.party_leave_lobby = [] { service_script.calls.push_back(at("party_leave_lobby")); };
    svc_table.app_logout = [] { service_script.calls.push_back(at("logout")); };
    svc_table.app_update = [](float) { ++service_script.updates; };
}

// Every reading of the clock moves it on by 1 ms, as a busy loop would.
uint64_t ticking_us() { return netplay_test::fake_us() += 1000; }

// Builds its own context because the clock in the link has to be replaced before the context is
// made from it. The context that was current before is kept in `saved` and put back at the end.
struct StopChain : ::testing::Test {
    netplay_ctx_t ctx;
    netplay_ctx_t* saved = nullptr;
    void SetUp() override {
        saved = netplay_ctx();
        netplay_test::fake_us() = 1000;
        netplay_link_t link = netplay_test::fake_link();
        // The stop returns after its waits are over, so time must pass while it runs: on a clock
        // that stands still, a wait that ends by its deadline would not end.
        link.time_us = ticking_us;
        netplay_ctx_init(&ctx, link);
        netplay_ctx_set(&ctx);
        script_table();
        netplay_start();
        netplay_step_run(net_clock_ms());
    }
    void TearDown() override {
        netplay_step_clear();
        // The stop chain leaves the transport null, so this runs for a test that did not go
        // through it.
        if (ctx.transport) netplay_stop();
        netplay_ctx_set(saved);
        svc_reset_defaults();
    }
};

TEST_F(StopChain, WithTheLayerIdleItEndsWithinAFewPasses) {
    netplay_service_stop();
    ASSERT_EQ(service_script.calls.size(), 3u);
    // Searching back from position 0 can match at the very start alone, which makes this a prefix
    // test that leaves the time open.
    EXPECT_EQ(service_script.calls[0].rfind("forfeit@", 0), 0u);
    EXPECT_EQ(service_script.calls[1].rfind("party_leave@", 0), 0u);
    EXPECT_EQ(service_script.calls[2].rfind("logout@", 0), 0u);
    EXPECT_LT(net_clock_ms(), 20u) << "a few passes";
    EXPECT_EQ(ctx.transport, nullptr);
    EXPECT_TRUE(ctx.steps.active.empty());
}

TEST_F(StopChain, DuringAMatchTheForfeitGetsItsWholeBudget) {
    service_script.forfeit = true;
    service_script.score_state = 0;  // no report runs: the forfeit's messages get the whole wait
    netplay_service_stop();
    ASSERT_EQ(service_script.calls.size(), 3u);
    const uint64_t forfeit = std::stoull(service_script.calls[0].substr(service_script.calls[0].find('@') + 1));
    const uint64_t leave = std::stoull(service_script.calls[1].substr(service_script.calls[1].find('@') + 1));
    // The 20 ms of slack cover the clock readings around the wait, each of which costs 1 ms.
    EXPECT_GE(leave - forfeit, NETPLAY_WAIT_MS);
    EXPECT_LT(leave - forfeit, NETPLAY_WAIT_MS + 20);
    EXPECT_GT(service_script.updates, 1000) << "the wait pumps the layer";
}

// Three waits run out one after the other, hence three times the budget, with 100 ms left for the
// clock readings in between.
TEST_F(StopChain, EveryWaitEndsAtItsDeadline) {
    service_script.forfeit = true;
    service_script.score_state = 1;
    service_script.score_busy = service_script.session_busy = service_script.app_busy = true;  // the layer never ends
    netplay_service_stop();
    ASSERT_EQ(service_script.calls.size(), 3u);
    EXPECT_GE(net_clock_ms(), 3 * NETPLAY_WAIT_MS);
    EXPECT_LT(net_clock_ms(), 3 * NETPLAY_WAIT_MS + 100) << "at most about 15 s";
}

TEST_F(StopChain, TheLeaveChainRunsOnceAtATime) {
    svc_table.netplay_leave_session = netplay_leave_session;
    service_script.forfeit = true;
    service_script.party_mode = 3;
    service_script.party_busy = true;
    svc_table.netplay_leave_session();
    svc_table.netplay_leave_session();
    // Read once: the passes below use times reckoned from this value, so the ticking clock does
    // not shift the deadline.
    uint64_t now = net_clock_ms();
    netplay_step_run(now);
    EXPECT_EQ(service_script.calls.size(), 1u) << "one forfeit: one chain";
    // The forfeit waits its budget out (no report runs), then the lobby party is left.
    netplay_step_run(now + NETPLAY_WAIT_MS - 1);
    // One millisecond short of the deadline the party is not yet left; the pass exactly on it does
    // so.
    EXPECT_EQ(service_script.calls.size(), 1u);
    netplay_step_run(now + NETPLAY_WAIT_MS);
    ASSERT_EQ(service_script.calls.size(), 2u);
    EXPECT_EQ(service_script.calls[1].rfind("party_leave_lobby@", 0), 0u);
    svc_table.netplay_leave_session();  // still running: ignored
    service_script.party_busy = false;
    netplay_step_run(now + NETPLAY_WAIT_MS + 16);
    EXPECT_TRUE(ctx.steps.active.empty());
    EXPECT_EQ(service_script.calls.size(), 2u);
    // Ended: the next call starts a new chain.
    service_script.forfeit = false;
    service_script.party_mode = 1;
    // With no forfeit to wait for and the party not busy, the whole chain fits in one pass: the
    // count goes from 2 to 4, a forfeit and a party_leave.
    svc_table.netplay_leave_session();
    netplay_step_run(now + NETPLAY_WAIT_MS + 32);
    ASSERT_EQ(service_script.calls.size(), 4u);
    EXPECT_EQ(service_script.calls[3].rfind("party_leave@", 0), 0u);
    EXPECT_EQ(service_script.updates, 0) << "the leave chain does not pump";
}

}  // namespace
