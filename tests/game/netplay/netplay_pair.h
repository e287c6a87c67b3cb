// Two net-play contexts in one process joined by the in-memory wire, driven the way the online
// layer and the frame drive them: the hooks report the game session, each frame runs the receive
// phase, the game's use of the service slots, and the send phase.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "game/netplay/netplay_wire.h"
#include "game/user_folder_fixture.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_places.h"
#include "netplay/svc.h"
#include "support/test_support.h"

namespace netplay_test {

using netplay_test::wire_t;

inline constexpr uint64_t kFrameUs = 16667;
inline constexpr float kFrameSeconds = 1.0f / 60.0f;
inline const char* const kIds[2] = {"session-host", "session-join"};

// Both contexts live in one process, so nearly every call works on whichever side was last passed
// to use(). The service and hook lambdas capture nothing and reach the running fixture through
// self(), which is why SetUp stores it before they are installed.
struct pair_fixture : mf2test::UserFolderTest {
    netplay_ctx_t side[2];
    netplay_ctx_t* saved = nullptr;
    wire_t wire;
    uint32_t frames = 0;
    std::function<void(int)> game_step;  // the game's work on a side during its frame
    int party_leaves[2] = {0, 0};
    int finishes[2] = {0, 0};
    static pair_fixture*& self() {
        static pair_fixture* f = nullptr;
        return f;
    }

    void SetUp() override {
        UserFolderTest::SetUp();
        log_init();
        self() = this;
        saved = netplay_ctx();
        // Every SetUp puts the clock back to the same start, so two runs in one process see the
        // same times.
        netplay_test::fake_us() = 1000;
        wire.jitter_ms = 0;
        svc_install();
        sm_hooks_install();
        svc_table.party_leave = [] { self()->party_leaves[self()->current()]++; };
        svc_table.netplay_finish = [](int32_t, int32_t, int32_t) { self()->finishes[self()->current()]++; };
        for (int i = 0; i < 2; ++i) {
            netplay_ctx_init(&side[i], netplay_test::fake_link());
            wire.join(&side[i], kIds[i]);
            use(i);
            netplay_start();
        }
    }
    // Undoes SetUp: each side is stopped while it is the current one, the saved context comes back
    // only after that, and the log closes before the base class tears down the user folder that
    // holds it.
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            use(i);
            netplay_stop();
        }
        game_mode_set(GAME_MODE_FRONT_END);
        sm_hooks = sm_hooks_defaults();
        svc_reset_defaults();
        netplay_ctx_set(saved);
        log_shutdown();
        UserFolderTest::TearDown();
    }
    // A context other than side[1] counts as side 0, the saved one included.
    int current() const { return netplay_ctx() == &side[1] ? 1 : 0; }
    void use(int i) { netplay_ctx_set(&side[i]); }

    // The layer reports the game session: its scene, the endpoint, the local place and host flag.
    void open_session(int i) {
        use(i);
        sm_hooks.sm_hook_session_scene(nullptr);
        sm_hooks.sm_hook_open_endpoint();
        sm_hooks.sm_hook_local_place(i, i == 0 ? 1 : 0);
    }
    // The clock moves once for both sides. Side 0 finishes its send phase before side 1 takes its
    // deliveries.
    void frame() {
        netplay_test::fake_us() += kFrameUs;
        ++frames;
        for (int i = 0; i < 2; ++i) {
            use(i);
            const uint64_t now = net_clock_ms();
            wire.deliver(size_t(i), now);
            netplay_tick(NET_PHASE_RECEIVE, kFrameSeconds, now);
            if (game_step) game_step(i);
            // The receive phase was already given the frame's seconds, so zero here keeps them
            // from counting twice.
            netplay_tick(NET_PHASE_SEND, 0.0f, now);
        }
    }
    // Leaves side i current, so a caller must call use() again before working on the other one.
    bool connected(int i) {
        use(i);
        return svc_table.netplay_peers_connected();
    }
    // Allows 120 frames, about two seconds of fake time. On success side 1 is left current. A
    // failed assertion returns from this function only, and the caller runs on.
    void connect_both() {
        open_session(0);
        open_session(1);
        for (int n = 0; n < 120 && !(connected(0) && connected(1)); ++n) frame();
        ASSERT_TRUE(connected(0) && connected(1));
    }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        std::stringstream lines(mf2test::read_file(home.path() + "/Marrowfield 2/mfd.log"));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("[MF2]");
            if (at != std::string::npos) out.push_back(line.substr(at + 5));
        }
        return out;
    }
    // Matches by prefix and returns an index into codes(), not a line of the log. Passing an
    // earlier result plus one as `from` checks that one code follows another.
    size_t find_code(const std::string& code, size_t from = 0) const {
        const std::vector<std::string> all = codes();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].rfind(code, 0) == 0) return i;
        return std::string::npos;
    }
};

}  // namespace netplay_test
