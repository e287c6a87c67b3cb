// The frame step (slot 109) while no net-play match runs, through the main loop's tick loop:
// connected players and watchers tick every due tick with the pads as polled; without a
// connection no tick runs; frame-timed messages are dropped while not watching.
#include <gtest/gtest.h>

#include <vector>

#include "engine/game.h"
#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/svc.h"
#include "platform/sys.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> ticked;
void no_init(game_memory_t*, sys_input_t*) {}
void no_map(sys_input_t*, input_frame_t*) {}
void count_tick(game_memory_t*, input_frame_t* f) { ticked.push_back({f->pad[0], f->pad[1]}); }
const game_module_t counting_module = {no_init, no_map, count_tick, nullptr};

struct frame_fixture : netplay_test::context_fixture {
    void SetUp() override {
        context_fixture::SetUp();
        ticked.clear();
        sys_loop_set_module(&counting_module);
        svc_install();
    }
    void TearDown() override {
        sys_loop_set_module(nullptr);
        svc_reset_defaults();
        context_fixture::TearDown();
    }
};

TEST_F(frame_fixture, TicksRunOnceThePlacesAreConnectedOrNetPlayWatches) {
    struct row_t {
        const char* what;
        int32_t local_place;
        int32_t other_state;
        int32_t mode;
        size_t ticks;
    };
    const row_t rows[] = {
        {"no local place", -1, NETPLAY_PLACE_NONE, 0, 0},
        {"the other place joining", 0, NETPLAY_PLACE_JOINING, 0, 0},
        {"the other place connected", 0, NETPLAY_PLACE_CONNECTED, 0, 3},
        {"watching", -1, NETPLAY_PLACE_NONE, 1, 3},
    };
    for (const row_t& row : rows) {
        netplay_modules_restart();
        svc_table.netplay_set_mode(row.mode);
        if (row.local_place >= 0) {
            netplay_local_place_set(row.local_place, 1);
            netplay_place_state_set(row.local_place ^ 1, row.other_state);
        }
        ticked.clear();
        input_frame_t frame = {{0x1234, 0x5678, 0}};
        sys_frame_ticks(3, 283, true, &frame);
        ASSERT_EQ(ticked.size(), row.ticks) << row.what;
        for (const auto& pads : ticked) {
            EXPECT_EQ(pads.first, 0x1234u) << row.what;  // outside a match the pads stay as polled
            EXPECT_EQ(pads.second, 0x5678u) << row.what;
        }
        EXPECT_EQ(svc_table.netplay_is_spectating(), row.mode == 1) << row.what;
    }
}

TEST_F(frame_fixture, FrameTimedMessagesAreDroppedUnlessWatching) {
    for (int32_t mode : {0, 1}) {
        netplay_modules_restart();
        netplay_local_place_set(0, 1);
        netplay_place_state_set(1, NETPLAY_PLACE_CONNECTED);
        svc_table.netplay_set_mode(mode);
        netplay_schedule(NETPLAY_TO_SELF, 1, 100, NETPLAY_MSG_START_WORD, {5});
        input_frame_t frame = {};
        sys_frame_ticks(1, 50, true, &frame);
        EXPECT_EQ(netplay_scheduled_count(ctx.local), mode == 1 ? 1u : 0u) << "mode " << mode;
    }
    // Frame-timed messages fall due at their frame, not before.
    netplay_scheduled_due_frame(99);
    EXPECT_EQ(svc_table.netplay_take_remote_word(), 0);
    netplay_scheduled_due_frame(100);
    EXPECT_EQ(svc_table.netplay_take_remote_word(), 5);
    EXPECT_EQ(svc_table.netplay_take_remote_word(), 0);  // taken once
}

}  // namespace
