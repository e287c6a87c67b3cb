// The hook table as net play fills it, the places' slots, the join exchange's clock arithmetic
// and which kinds each handler set acts on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/game.h"
#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_channels.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"
#include "netplay/netplay_places.h"
#include "netplay/svc.h"

namespace {

using netplay_test::sent;

// The handler lambdas below become plain function pointers and so cannot capture, which is why
// their counters sit at namespace scope. A handler bumps an index of the test's choosing: 1 for
// party_joined, 3 for party_failed.
int lobby_calls[24];
// Read afresh at each call of the fake party_get_mode, so writing it switches the mode without
// installing the hooks again.
int32_t hooks_party_mode = 0;

// The tests overwrite process-wide tables (netplay_party_handlers, svc_table, sm_hooks), so the
// fixture copies the handler sets on the way in and puts everything back on the way out. A test
// that changes another global has to restore that one itself.
struct hooks_fixture : netplay_test::context_fixture {
    party_mode_handlers_t saved_sets[NETPLAY_PARTY_MODES];
    void SetUp() override {
        context_fixture::SetUp();
        std::memcpy(saved_sets, netplay_party_handlers, sizeof saved_sets);
        std::memset(lobby_calls, 0, sizeof lobby_calls);
        hooks_party_mode = 0;
        svc_install();
        // Comes after svc_install so that the fake is the entry left in the table.
        svc_table.party_get_mode = [] { return hooks_party_mode; };
    }
    void TearDown() override {
        std::memcpy(netplay_party_handlers, saved_sets, sizeof saved_sets);
        // The defaults test calls the hooks before any install, so it depends on no earlier test
        // leaving its hooks behind.
        sm_hooks = sm_hooks_defaults();
        svc_reset_defaults();
        context_fixture::TearDown();
    }
};

TEST_F(hooks_fixture, DefaultsBeforeInstallAndTheClientVersion) {
    EXPECT_TRUE(sm_hooks.sm_hook_local_is_player());
    uint32_t member = 0;
    EXPECT_FALSE(sm_hooks.sm_hook_place_user(0, &member));
    EXPECT_FALSE(sm_hooks.sm_hook_is_count_three());
    EXPECT_FALSE(sm_hooks.sm_hook_is_count_two());
    EXPECT_FALSE(sm_hooks.sm_hook_match_ready());
    sm_hooks_install();
    // Asked twice because the text must be the same on a repeated call, not only on the first.
    for (int i = 0; i < 2; ++i) EXPECT_STREQ(sm_hooks.sm_hook_client_version(), "1.1.1.0");
    EXPECT_EQ(std::strlen(sm_hooks.sm_hook_spectate_id()), 16u);
}

TEST_F(hooks_fixture, PartyEventsReachTheSetOfThePartyMode) {
    // A lobby set in mode 3 that counts its calls, with slot 9 empty.
    party_mode_handlers_t lobby = netplay_party_handlers[3];
    lobby.party_failed = [] { lobby_calls[3]++; };
    lobby.member_changed = nullptr;
    lobby.is_count_three = [] { return true; };
    lobby.is_count_two = [] { return true; };
    lobby.party_joined = [] { lobby_calls[1]++; };
    // The set started as a copy of set 3, so the handlers not replaced above are still the lobby's
    // own; sm_hook_local_is_player below relies on that.
    netplay_party_handlers[3] = lobby;
    sm_hooks_install();
    for (int32_t mode = 0; mode < NETPLAY_PARTY_MODES; ++mode) {
        hooks_party_mode = mode;
        EXPECT_EQ(sm_hooks.sm_hook_is_count_three(), mode == 3) << mode;
        EXPECT_EQ(sm_hooks.sm_hook_is_count_two(), mode == 3) << mode;
        // The default set answers true; the lobby's, with no lobby running, false.
        EXPECT_EQ(sm_hooks.sm_hook_local_is_player(), mode != 3) << mode;
    }
    hooks_party_mode = 3;
    sm_hooks.sm_hook_member_changed(0);  // the empty slot does nothing
    sm_hooks.sm_hook_party_joined();
    EXPECT_EQ(lobby_calls[1], 1);
    // With mode 1 chosen the join goes to another set, so the lobby's counter stays at 1.
    hooks_party_mode = 1;
    sm_hooks.sm_hook_party_joined();
    EXPECT_EQ(lobby_calls[1], 1);
    sm_hooks.sm_hook_party_failed();  // every set, whatever the mode
    EXPECT_EQ(lobby_calls[3], 1);
}

TEST_F(hooks_fixture, OnlyTheJoiningSideSendsTheConnectRequest) {
    sm_hooks_install();
    sm_hooks.sm_hook_open_endpoint();
    sm_hooks.sm_hook_local_place(0, 1);  // the host
    EXPECT_FALSE(sm_hooks.sm_hook_session_joined());
    EXPECT_TRUE(sent().empty());
    // Clears what the host's half of the test left, so that the same context can take the joiner's
    // part.
    netplay_modules_restart();
    sm_hooks.sm_hook_local_place(1, 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].route, NETPLAY_ROUTE_CONNECT);
    EXPECT_EQ(sent()[0].peer, "");
    EXPECT_EQ(sent()[0].flag, 1u);
    // MessagePack: 0x92 opens an array of two, then place 1 and kind 0, the request. An answer
    // carries kind 1.
    EXPECT_EQ(sent()[0].bytes, (std::vector<uint8_t>{0x92, 0x01, 0x00}));
    // The answer binds the host's place and sends the join request once; a second answer nothing.
    uint8_t body[16];
    const uint32_t n = netplay_connect_body(0, 1, body);
    netplay_route_connect("host", body, n);
    // The repeat must add neither a second queued join request nor a second connection record,
    // hence the two counts of 1 below.
    netplay_route_connect("host", body, n);
    ASSERT_NE(netplay_place_record(0), nullptr);
    EXPECT_EQ(netplay_place_state(0), NETPLAY_PLACE_JOINING);
    EXPECT_EQ(netplay_place_record(0)->queue[1].size(), 1u);
    EXPECT_EQ(ctx.transport->records.size(), 1u);
}

TEST_F(hooks_fixture, ConnectBodiesThatAreNotTwoIntegersDoNothing) {
    // place and kind are compared only where read is true; in the refused rows they are fillers.
    struct row_t {
        const char* what;
        std::vector<uint8_t> body;
        bool read;
        int32_t place;
        uint32_t kind;
    };
    // The refused numbers sit just past their types: 0xce 80 00 00 00 is 2^31, one more than an
    // int32_t holds, and the 0xcf value is 2^32, one more than a uint32_t holds. Wider encodings
    // of small values are accepted, as 0xd2 with four 0xff bytes is -1. An array longer than two
    // is accepted as well: the last row gives place 0 and kind 1 from its first two elements.
    const row_t rows[] = {
        {"[1, 0]", {0x92, 0x01, 0x00}, true, 1, 0},
        {"[-1, 1] in long forms", {0x92, 0xd2, 0xff, 0xff, 0xff, 0xff, 0xcc, 0x01}, true, -1, 1},
        {"a place above 2^31", {0x92, 0xce, 0x80, 0x00, 0x00, 0x00, 0x00}, false, 0, 0},
        {"a negative kind", {0x92, 0x01, 0xff}, false, 0, 0},
        {"a kind of 2^32", {0x92, 0x01, 0xcf, 0, 0, 0, 1, 0, 0, 0, 0}, false, 0, 0},
        {"one element", {0x91, 0x01}, false, 0, 0},
        {"a map", {0x81, 0x01, 0x00}, false, 0, 0},
        {"a text element", {0x92, 0xa1, 'a', 0x00}, false, 0, 0},
        {"cut short", {0x92, 0xd2, 0xff}, false, 0, 0},
        {"an array 16 of three", {0xdc, 0x00, 0x03, 0x00, 0x01, 0x02}, true, 0, 1},
    };
    for (const row_t& row : rows) {
        int32_t place = 0;
        uint32_t kind = 0, elements = 0;
        EXPECT_EQ(netplay_connect_read(row.body.data(), uint32_t(row.body.size()), &place, &kind, &elements), row.read)
            << row.what;
        if (row.read) {
            EXPECT_EQ(place, row.place) << row.what;
            EXPECT_EQ(kind, row.kind) << row.what;
        }
    }
    uint8_t out[16];
    // One byte for the array header, one for -1 as a negative fixint, and five for 70000, which is
    // above 65535 and so needs the 32-bit form.
    EXPECT_EQ(netplay_connect_body(-1, 70000, out), 1u + 1u + 5u);
}

TEST_F(hooks_fixture, JoinAndClockArithmetic) {
    // The host measures its own clock echoed back, less a frame each way.
    netplay_local_place_set(0, 1);
    net_endpoint_t* e = net_endpoint_create(ctx.transport, 0, nullptr);
    net_conn_t* r = netplay_conn_create(0, netplay_peer_desc(e, "joiner"));
    ASSERT_TRUE(net_conn_register(ctx.transport, r));
    netplay_place_record_set(1, r);
    ctx.clock.clock = 10.0f;
    struct row_t {
        float echoed;
        float measured;
    };
    // With the clock at 10, an echo of 9.98 is 0.02 s old; less two frames of 1/60 s that is
    // negative, so the result is held at 0. An echo of 9.9 is 0.1 s old, and 0.1 - 0.0333 leaves
    // 0.0667.
    for (const row_t& row : {row_t{9.98f, 0.0f}, row_t{9.9f, 0.066666665f}}) {
        r->queue[1].clear();
        netplay_join_step(1, true, row.echoed, 0);
        ASSERT_EQ(r->queue[1].size(), 1u);
        // Fields are integers, so the float travels as its bit pattern and has to be turned back
        // before comparing.
        EXPECT_NEAR(netplay_f32_value(r->queue[1][0]->field[1]), row.measured, 1e-6);
        // The queue holds raw pointers and still lists this one after the free, so it must be
        // cleared before anything walks it again.
        netplay_msg_free(r->queue[1][0]);
    }
    r->queue[1].clear();
    // 0.066666665 s is four frames, within input mode 1's limits of 2 to 5.
    netplay_clock_step(1, true, 9.9f, 0);
    EXPECT_EQ(ctx.inputs.place[1].delay, 4u);
    for (netplay_msg_t* m : r->queue[1]) netplay_msg_free(m);
    r->queue[1].clear();
    // The joiner: a reply whose clock is 0 leaves its clock alone.
    ctx.peers.host = 0;
    ctx.clock.clock = 3.0f;
    netplay_join_step(1, true, 0.0f, 0.5f);
    EXPECT_EQ(ctx.clock.clock, 3.0f);
    // The joiner takes the host's clock plus half the measured round trip: 8.0 + 0.5 / 2 = 8.25.
    // These values are exact in a float, so plain equality holds.
    netplay_join_step(1, true, 8.0f, 0.5f);
    EXPECT_EQ(ctx.clock.clock, 8.25f);
    for (netplay_msg_t* m : r->queue[1]) netplay_msg_free(m);
    r->queue[1].clear();
}

TEST_F(hooks_fixture, DelaySettingsMadeBeforeNetPlayStartsAreKept) {
    // A context on which netplay_start has not run, so the settings below are made before the
    // start.
    netplay_ctx_t fresh;
    netplay_ctx_init(&fresh, netplay_test::fake_link());
    netplay_ctx_set(&fresh);
    EXPECT_EQ(svc_table.netplay_get_option(), 2);
    EXPECT_EQ(svc_table.netplay_set_delay_a(7), 7);  // word 9 rises with word 8
    // The setters keep delay a no higher than delay b: setting a to 7 lifted b to at least 7, and
    // setting b to 3 now pulls a down to 3. That is why both read 3 after the start.
    EXPECT_EQ(svc_table.netplay_set_delay_b(3), 3);  // word 8 falls with word 9
    svc_table.netplay_set_option(1);
    netplay_start();
    EXPECT_EQ(svc_table.netplay_get_option(), 1);
    EXPECT_EQ(svc_table.netplay_get_delay_a(), 3);
    EXPECT_EQ(svc_table.netplay_get_delay_b(), 3);
    netplay_stop();
    // The fixture's context goes back in before fresh leaves scope, and only after netplay_stop,
    // which has to act on fresh.
    netplay_ctx_set(&ctx);
}

TEST_F(hooks_fixture, ConnectedLatchHoldsUntilThePlaceIsRemoved) {
    EXPECT_FALSE(netplay_peers_connected());
    netplay_local_place_set(1, 0);
    // Pending covers the whole wait for the other place, while connecting is true only from the
    // JOINING state on.
    EXPECT_TRUE(netplay_peer_pending());
    EXPECT_FALSE(netplay_peer_connecting());
    netplay_place_state_set(0, NETPLAY_PLACE_JOINING);
    EXPECT_TRUE(netplay_peer_connecting());
    netplay_place_state_set(0, NETPLAY_PLACE_CONNECTED);
    EXPECT_TRUE(netplay_peers_connected());
    EXPECT_FALSE(netplay_peer_pending());
    // The connected answer is latched, not worked out from the place's current state: dropping the
    // state to NONE leaves it true, and netplay_place_remove is what clears it.
    netplay_place_state_set(0, NETPLAY_PLACE_NONE);  // the place drops
    EXPECT_TRUE(netplay_peers_connected());
    netplay_place_remove(0);
    EXPECT_FALSE(netplay_peers_connected());
}

// Which kinds each handler set acts on: a player ignores the watchers' kinds and a watcher every
// player kind.
TEST_F(hooks_fixture, EachSetIgnoresTheOthersKinds) {
    game_record_t record = {};
    game_record_t* const saved_game = game;
    game = &record;
    record.court = 3;
    netplay_local_place_set(0, 1);
    net_endpoint_t* e = net_endpoint_create(ctx.transport, 0, nullptr);
    net_conn_t* r = netplay_conn_create(0, netplay_peer_desc(e, "peer"));
    ASSERT_TRUE(net_conn_register(ctx.transport, r));
    netplay_place_record_set(1, r);
    // Copies the raw bytes of the selection, peers, clock and game record into one vector, so a
    // single comparison shows whether a handler wrote to any of them. Pointers compare by address
    // only, so a change behind one goes unseen. A struct added here needs its size in the sum as
    // well as its copy.
    auto snapshot = [&] {
        std::vector<uint8_t> b(sizeof ctx.selection + sizeof ctx.peers + sizeof ctx.clock + sizeof record);
        uint8_t* at = b.data();
        std::memcpy(at, &ctx.selection, sizeof ctx.selection), at += sizeof ctx.selection;
        std::memcpy(at, &ctx.peers, sizeof ctx.peers), at += sizeof ctx.peers;
        std::memcpy(at, &ctx.clock, sizeof ctx.clock), at += sizeof ctx.clock;
        std::memcpy(at, &record, sizeof record);
        return b;
    };
    for (uint16_t kind = 23; kind <= 28; ++kind) {
        const auto before = snapshot();
        netplay_msg_t* m = netplay_msg_create(kind, {1, 2, 3, 4});
        netplay_msg_player(r, m);
        netplay_msg_free(m);
        EXPECT_EQ(snapshot(), before) << "player, kind " << kind;
        // An ignored kind must not be answered either, which the snapshot alone would not show.
        EXPECT_TRUE(r->queue[1].empty()) << "player, kind " << kind;
    }
    for (uint16_t kind = 0; kind <= 22; ++kind) {
        // Kind 12 is left out, so this loop says nothing of how a watcher treats it.
        if (kind == 12) continue;
        const auto before = snapshot();
        netplay_msg_t* m = netplay_msg_create(kind, {1, 2, 3, 4});
        netplay_msg_watcher(r, m);
        netplay_msg_free(m);
        EXPECT_EQ(snapshot(), before) << "watcher, kind " << kind;
        EXPECT_TRUE(r->queue[1].empty()) << "watcher, kind " << kind;
        EXPECT_EQ(r->state, NET_CONN_OPEN) << "watcher, kind " << kind;
    }
    // A join of another version is refused with kind 0.
    netplay_msg_t* join = netplay_msg_create(NETPLAY_MSG_JOIN, {0x01010200});
    netplay_msg_player(r, join);
    netplay_msg_free(join);
    ASSERT_EQ(r->queue[1].size(), 1u);
    EXPECT_EQ(r->queue[1][0]->kind, NETPLAY_MSG_REFUSE);
    // Pick messages for an entry above 3 are ignored.
    const auto before = snapshot();
    netplay_msg_t* pick = netplay_msg_create(NETPLAY_MSG_PICK, {0x0504});
    // Both bytes of 0x0504 are above 3, so the entry is out of range whichever of them holds it.
    netplay_msg_player(r, pick);
    netplay_msg_free(pick);
    // Only the state is compared here, since the queue still holds the refusal from the step
    // before.
    EXPECT_EQ(snapshot(), before);
    game = saved_game;
}

}  // namespace
