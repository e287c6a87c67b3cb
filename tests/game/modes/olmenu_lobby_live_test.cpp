// The lobby room on net play's lobby: the screens' slots 72 to 95 are the lobby's own, the party
// events come through the hook table as the layer sends them, the service tick runs the lobby's
// tick handlers after each game tick; the party's records and sends are the scripted table's.
#include "game/modes/olmenu_fixture.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_runtime.h"
#include "netplay/netplay_transport.h"

namespace {

using namespace olmenu_fixture;

class LiveLobbyRoom : public Lobby {
protected:
    void SetUp() override {
        Lobby::SetUp();
        saved = netplay_ctx();
        netplay_ctx_init(&ctx, netplay_link_default());
        netplay_ctx_set(&ctx);
        netplay_start();
        netplay_lobby_install();
        sm_hooks_install();
        fake_svc::set(SLOT_PARTY_MODE, 3);
        fake_svc::add_lobby_member("leader", 0).leader = true;
        fake_svc::add_lobby_member("second", 0);
        fake_svc::fake.lobby.self = 0;
        fake_svc::fake.calls.clear();
    }
    void TearDown() override {
        netplay_lobby_reset();
        sm_hooks = sm_hooks_defaults();
        netplay_stop();
        netplay_ctx_set(saved);
        Lobby::TearDown();
    }
    // A game tick, then the service tick's share with the frame time.
    void frames(int n, uint32_t pad = 0) {
        for (int i = 0; i < n; ++i) {
            tick(i == 0 ? pad : 0);
            netplay_tick(NET_PHASE_RECEIVE | NET_PHASE_SEND, 1.0f / 60.0f, net_clock_ms());
        }
    }
    // Member 1's data as its program publishes it (kind 1: 30 bytes after the sequence byte).
    void second_says(uint8_t status) {
        uint8_t b[31] = {++sequence, status};
        sm_hooks.sm_hook_member_data(1, b, sizeof b);
    }
    netplay_ctx_t ctx;
    netplay_ctx_t* saved = nullptr;
    uint8_t sequence = 0;
};

TEST_F(LiveLobbyRoom, ACreatedLobbyShowsItsMembersPairsThemAndTakesTheAcceptance) {
    // The browser's create, then the layer: the invitation code, the two members.
    const svc_lobby_rules_t rules = {90, 15, 2};
    svc_table.lobby_create(1, 6, 0, &rules);
    ASSERT_EQ(fake_svc::count(44), 1) << "the lobby party is asked for";
    sm_hooks.sm_hook_party_code("482913");
    sm_hooks.sm_hook_member_added(0);
    sm_hooks.sm_hook_member_added(1);
    second_says(LOBBY_WAITING);
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_STREQ(d->code, "482913");
    EXPECT_EQ(d->members, 2);
    EXPECT_STREQ(d->rows[0].name_text, "leader");
    EXPECT_STREQ(d->rows[1].name_text, "second");
    EXPECT_TRUE(layer_shows("Time limit 90"));
    // Within a pairing second the leader calls the two up; the room counts down.
    for (int i = 0; i < 120 && svc_table.lobby_get_self_status() != LOBBY_CALLED; ++i) frames(1);
    ASSERT_EQ(svc_table.lobby_get_self_status(), LOBBY_CALLED);
    EXPECT_EQ(svc_table.lobby_get_member_count_code(), LOBBY_PHASE_COUNTDOWN);
    frames(2);
    EXPECT_EQ(std::string(room()->phase_text).rfind("Starting in", 0), 0u) << room()->phase_text;
    // Confirming accepts: the lobby publishes the new status as the member data.
    const int32_t sent_before = fake_svc::count(59);
    frames(1, OK);
    frames(1);
    EXPECT_EQ(svc_table.lobby_get_self_status(), LOBBY_ACCEPTED);
    EXPECT_GT(fake_svc::count(59), sent_before);
    second_says(LOBBY_ACCEPTED);
    for (int i = 0; i < 120 && svc_table.lobby_get_member_count_code() != LOBBY_PHASE_ACCEPTED; ++i) frames(1);
    EXPECT_EQ(svc_table.lobby_get_member_count_code(), LOBBY_PHASE_ACCEPTED);
    EXPECT_GT(fake_svc::count(55), 0) << "the leader published the pairing";
}

}  // namespace
