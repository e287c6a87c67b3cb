// The service table's defaults: what the offline game sees from every slot.
#include <gtest/gtest.h>

#include <cstring>

#include "netplay/svc.h"

namespace {

TEST(ServiceTable, DefaultsBeforeInstall) {
    svc_reset_defaults();
    svc_table_t& t = svc_table;
    EXPECT_EQ(t.app_get_state(), 1);             // slot 15
    EXPECT_EQ(t.platform_get_kind(), 6);         // slot 18
    EXPECT_EQ(t.netplay_local_side(), -1);       // slot 111
    EXPECT_EQ(t.netplay_get_option(), 2);        // slot 125
    EXPECT_STREQ(t.lobby_get_code(), "");        // slot 84
    EXPECT_TRUE(t.hub_is_busy());                // slot 70
    EXPECT_EQ(t.party_get_kind(), 1);
    EXPECT_EQ(t.netplay_get_delay_a(), 1);
    EXPECT_FALSE(t.netplay_peers_connected());
    EXPECT_FALSE(t.netplay_rollback_enabled());
    uint32_t p1 = 7, p2 = 8, extra = 0;
    EXPECT_FALSE(t.netplay_frame_advance(&p1, &p2, true, 1, &extra));
    EXPECT_EQ(p1, 7u);
    EXPECT_EQ(t.party_platform_invite, nullptr);  // slot 63 holds no function
    EXPECT_STREQ(t.score_format, "%6d / %4d");
    EXPECT_STREQ(t.sample_name[1], "WWWWWWWWWWWWWWWW");
    t.start(nullptr);
    t.tick(1, 0.016f);
    t.stop();
}

TEST(ServiceTable, CellsAreNumberedBySlot) {
    EXPECT_EQ(SVC_SLOT_OF(start), 6u);
    EXPECT_EQ(SVC_SLOT_OF(tick), 8u);
    EXPECT_EQ(SVC_SLOT_OF(party_platform_invite), 63u);
    EXPECT_EQ(SVC_SLOT_OF(netplay_frame_advance), 109u);
    EXPECT_EQ(SVC_SLOT_OF(stats_count_result), 152u);
    // Every entry but slot 63 holds a function.
    void* cells[SVC_SLOT_COUNT];
    std::memcpy(cells, &svc_table, sizeof cells);
    for (int slot = SVC_FIRST_ENTRY; slot < SVC_SLOT_COUNT; ++slot)
        EXPECT_EQ(cells[slot] == nullptr, slot == 63) << slot;
}

TEST(ServiceTable, InstallKeepsTheOfflineDefaults) {
    svc_reset_defaults();
    svc_install();
    EXPECT_EQ(svc_table.app_get_state(), 1);
    EXPECT_TRUE(svc_table.hub_is_busy());
}

}  // namespace
