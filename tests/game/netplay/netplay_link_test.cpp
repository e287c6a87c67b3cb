// Two net-play contexts over the in-memory wire: the handshake, picks, quit, a cut, the watcher
// feed, peer checks and out-of-range values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/netplay/netplay_pair.h"
#include "match/match.h"
#include "modes/mode_match.h"

namespace {

using netplay_test::kFrameSeconds;
using netplay_test::kFrameUs;
using netplay_test::kIds;
using netplay_test::pair_fixture;
using netplay_test::wire_t;
TEST_F(pair_fixture, HandshakeConnectsBothPlacesAndAlignsTheClock) {
    connect_both();
    // The connect exchange in order: places known, the request, its answer.
    size_t at = 0;
    for (const char* code : {"go_40", "go_41", "go_37", "go_36", "go_39", "go_38"}) {
        at = find_code(code, at);
        ASSERT_NE(at, std::string::npos) << code;
    }
    // The join exchange: the request and five echoes one way; five replies and ready the other.
    const std::vector<uint16_t> to_host = wire.kinds(1, 0), to_joiner = wire.kinds(0, 1);
    ASSERT_GE(to_host.size(), 6u);
    EXPECT_EQ(std::vector<uint16_t>(to_host.begin(), to_host.begin() + 6), (std::vector<uint16_t>{1, 2, 2, 2, 2, 2}));
    ASSERT_GE(to_joiner.size(), 7u);
    EXPECT_EQ(std::vector<uint16_t>(to_joiner.begin(), to_joiner.begin() + 7), (std::vector<uint16_t>{2, 2, 2, 2, 2, 3, 9}));
    EXPECT_EQ(side[0].peers.local_place, 0);
    EXPECT_EQ(side[1].peers.local_place, 1);
    EXPECT_EQ(std::fabs(side[0].clock.clock - side[1].clock.clock) < 1.0f / 30.0f, true)
        << side[0].clock.clock << " " << side[1].clock.clock;

    // The start word falls due within a frame on both sides; each side takes it once.
    uint32_t taken_at[2] = {0, 0};
    uint16_t word[2] = {0, 0};
    game_step = [&](int i) {
        const uint16_t w = svc_table.netplay_take_remote_word();
        if (w) {
            EXPECT_EQ(word[i], 0) << "taken twice on side " << i;
            word[i] = w;
            taken_at[i] = frames;
        }
    };
    for (int n = 0; n < 90; ++n) frame();
    ASSERT_NE(word[0], 0);
    EXPECT_EQ(word[0], word[1]);
    EXPECT_LE(std::abs(int(taken_at[0]) - int(taken_at[1])), 1);

    // The host's first sync five seconds on measures 0.1 s: a delay of four frames on both sides.
    game_step = nullptr;
    for (int n = 0; n < 6 * 60; ++n) frame();
    EXPECT_EQ(side[0].inputs.place[1].delay, 4u);
    EXPECT_EQ(side[1].inputs.place[0].delay, 4u);
    EXPECT_LT(std::fabs(side[0].clock.clock - side[1].clock.clock), 1.0f / 30.0f);

    // Ready flags and the selection record take effect on both sides a second after sending.
    use(0);
    svc_table.netplay_send_ready(2);
    const uint8_t selection[4] = {60, 7, 3, 0};
    svc_table.netplay_send_selection(selection);
    const uint32_t sent_at = frames;
    uint32_t ready_at[2] = {0, 0}, selected_at[2] = {0, 0};
    game_step = [&](int i) {
        if (!ready_at[i] && svc_table.netplay_get_pick_flag(2)) ready_at[i] = frames;
        uint8_t got[4];
        svc_table.netplay_get_selection(got);
        if (!selected_at[i] && got[0] == 60 && got[3] == 0) selected_at[i] = frames;
    };
    for (int n = 0; n < 90; ++n) frame();
    // Each side acts by its own clock: within 1/30 s (two frames) of a second after sending.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(double(ready_at[i] - sent_at), 60.0, 2.0) << "side " << i;
        EXPECT_NEAR(double(selected_at[i] - sent_at), 60.0, 2.0) << "side " << i;
    }
}

// A clock exchange of which one message came late (resent: the reliable channel holds all that
// follows it too) sets no clock from it: the joiner's clock stays within two frames of the
// host's, and a ready flag sent right after takes effect on the same frame on both sides.
TEST(ClockExchanges, OneThatCameLateLeavesTheJoinersClockAsItWas) {
    struct row_t {
        const char* what;
        uint16_t kind;
        size_t from;
        int nth;  // the nth packet from that side holding a message of the kind is held
    };
    const row_t rows[] = {
        {"the last join reply", NETPLAY_MSG_JOIN_REPLY, 0, 5},
        {"the joiner's echo of the third join reply", NETPLAY_MSG_JOIN_REPLY, 1, 3},
        {"the host's first sync", NETPLAY_MSG_CLOCK_SYNC, 0, 1},
        {"the joiner's echo of the first sync", NETPLAY_MSG_CLOCK_SYNC, 1, 1},
        {"the host's first clock set", NETPLAY_MSG_CLOCK_SET, 0, 1},
    };
    struct pair_run : pair_fixture {
        void TestBody() override {}
    };
    for (const row_t& row : rows) {
        pair_run f;
        f.SetUp();
        f.wire.delay_ms = 150;
        int seen = 0;
        f.wire.hold = [&](size_t from, size_t, const std::vector<uint8_t>& bytes) -> uint64_t {
            const std::vector<uint16_t> kinds = wire_t::kinds_of(bytes);
            if (from != row.from || std::find(kinds.begin(), kinds.end(), row.kind) == kinds.end()) return 0;
            return ++seen == row.nth ? 800 : 0;
        };
        f.open_session(0);
        f.open_session(1);
        for (int n = 0; n < 600 && !(f.connected(0) && f.connected(1)); ++n) f.frame();
        ASSERT_TRUE(f.connected(0) && f.connected(1)) << row.what;
        // Once the ready reached the joiner, and past the first sync's three messages (5 s after
        // the host's ready, 0.15 s a way and the held one's 0.8 s), before the next.
        for (int frames : {30, 7 * 60}) {
            for (int n = 0; n < frames; ++n) f.frame();
            EXPECT_LT(std::fabs(f.side[0].clock.clock - f.side[1].clock.clock), 1.0f / 30.0f)
                << row.what << " " << f.frames << ": host " << f.side[0].clock.clock << ", joiner " << f.side[1].clock.clock;
        }
        EXPECT_EQ(seen >= row.nth, true) << row.what << ": nothing held";
        f.use(0);
        svc_table.netplay_send_ready(2);
        uint32_t ready_at[2] = {0, 0};
        f.game_step = [&](int i) {
            if (!ready_at[i] && svc_table.netplay_get_pick_flag(2)) ready_at[i] = f.frames;
        };
        for (int n = 0; n < 90; ++n) f.frame();
        EXPECT_NE(ready_at[0], 0u) << row.what;
        EXPECT_LE(std::abs(int(ready_at[0]) - int(ready_at[1])), 1) << row.what;
        f.TearDown();
    }
}

TEST_F(pair_fixture, PicksOfOneSideShowOnTheOther) {
    connect_both();
    use(1);
    svc_table.netplay_send_cursor(0, 9);
    svc_table.netplay_send_choice(0, 1);
    svc_table.netplay_send_cancel(0);
    svc_table.netplay_send_option(1, -3);
    for (int n = 0; n < 10; ++n) frame();
    use(0);
    EXPECT_EQ(svc_table.netplay_get_pick(0, 1), 9);
    EXPECT_EQ(svc_table.netplay_get_pick_b(0, 1), 1);
    EXPECT_EQ(svc_table.netplay_get_pick_c(0, 1), 1);
    EXPECT_EQ(svc_table.netplay_get_pick_word(1), -3);
    EXPECT_EQ(svc_table.netplay_get_pick(0, 0), NETPLAY_PICK_NONE);  // nothing of its own
    svc_table.netplay_clear_picks(0);
    EXPECT_EQ(svc_table.netplay_get_pick(0, 1), NETPLAY_PICK_NONE);
}

TEST_F(pair_fixture, QuitTellsTheOtherSideFirst) {
    connect_both();
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_get()->online.local_place = -1;
    use(0);
    const size_t before = codes().size();
    svc_table.netplay_quit();
    EXPECT_EQ(party_leaves[0], 1);
    EXPECT_FALSE(svc_table.netplay_peers_connected());  // the modules restarted
    const size_t restart = find_code("go_13", before);
    ASSERT_NE(restart, std::string::npos);
    EXPECT_NE(find_code("go_50", restart), std::string::npos);
    for (int n = 0; n < 10; ++n) frame();
    // The leave message was queued before the restart and reached the other side.
    const std::vector<uint16_t> to_joiner = wire.kinds(0, 1);
    EXPECT_NE(std::find(to_joiner.begin(), to_joiner.end(), NETPLAY_MSG_LEAVE), to_joiner.end());
    EXPECT_EQ(match_setup_get()->online.session_event, NET_FAIL_LEFT);
    EXPECT_NE(find_code("go_49 <3>", before), std::string::npos);
    EXPECT_EQ(party_leaves[1], 1);
    use(1);
    EXPECT_FALSE(svc_table.netplay_peers_connected());
}

TEST_F(pair_fixture, ACutOf25SecondsClosesWithEventOne) {
    connect_both();
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_get()->online.local_place = 1;
    wire.drop = 1.0;
    const uint64_t cut_at = net_clock_ms();
    // Every packet sent from now on is lost, reliable ones too.
    for (int n = 0; n < 25 * 60 && finishes[0] + finishes[1] < 2; ++n) {
        wire.in_flight.clear();
        frame();
    }
    EXPECT_EQ(finishes[0] + finishes[1], 2);
    EXPECT_EQ(match_setup_get()->online.session_event, NET_FAIL_TIMEOUT);
    EXPECT_NE(find_code("go_44"), std::string::npos);
    EXPECT_LT(net_clock_ms() - cut_at, 25000u);
}

// The level the match's link indicator reads (slot 108; below 2 it shows the connection notice,
// whose popup holds the local pad's byte at 0): 2 or more while pings come back, below 2 once a
// stalled link leaves two unanswered, and up again when their answers arrive.
TEST_F(pair_fixture, TheLinkLevelIsBrokenOnlyWhilePingsGoUnanswered) {
    const auto level = [&] {
        use(0);
        return svc_table.netplay_peer_link_level(1);
    };
    EXPECT_EQ(level(), 0) << "no channel to the place";
    connect_both();
    int32_t lowest = 3;
    for (int n = 0; n < 10 * 60; ++n) {
        frame();
        lowest = std::min(lowest, level());
    }
    EXPECT_GE(lowest, 2) << "a healthy link over five ping rounds";
    // Everything sent from now on takes 5 s each way (reliable packets still arrive, in order).
    wire.delay_ms = 5000;
    int broken_at = -1;
    for (int n = 0; n < 6 * 60 && broken_at < 0; ++n) {
        frame();
        if (level() < 2) broken_at = n;
    }
    ASSERT_GE(broken_at, 0) << "still healthy six seconds into the stall";
    EXPECT_GT(broken_at, 60) << "one ping in flight is not yet a broken link";
    wire.delay_ms = 50;
    int healthy_at = -1;
    for (int n = 0; n < 20 * 60 && healthy_at < 0; ++n) {
        frame();
        if (level() >= 2) healthy_at = n;
    }
    EXPECT_GE(healthy_at, 0) << "the answers came, the link is healthy again";
    EXPECT_TRUE(connected(0) && connected(1));
}

// A keep-alive ping is answered where it reaches the peer, not by the peer's next frame: with the
// peer's frames stopped, or running half a frame apart from the pinging side's, the round trip
// recorded is the wire's two ways, well under a frame. The clock runs in 1 ms steps, and each
// side takes in what reached it every millisecond, as the online layer's threads do.
TEST_F(pair_fixture, APingIsAnsweredWhereItArrivesWithoutThePeersFrame) {
    connect_both();
    struct row_t {
        const char* what;
        uint64_t delay_ms;
        bool peer_ticks;
    };
    const row_t rows[] = {
        {"peer's frames stopped, 1 ms each way", 1, false},
        {"peer's frames stopped, 4 ms each way", 4, false},
        {"peer's frames half a frame apart, 3 ms each way", 3, true},
    };
    uint64_t next_frame_us[2] = {netplay_test::fake_us(), netplay_test::fake_us() + kFrameUs / 2};
    for (const row_t& row : rows) {
        wire.delay_ms = row.delay_ms;
        net_conn_t* record = side[0].peers.place[1].record;
        ASSERT_NE(record, nullptr) << row.what;
        const uint64_t ping_before = record->last_ping;
        uint32_t unanswered = 0;
        bool sent = false, answered = false;
        int peer_ticks = 0;
        for (int ms = 0; ms < 4000 && !answered; ++ms) {
            netplay_test::fake_us() += 1000;
            for (int i = 0; i < 2; ++i) {
                use(i);
                const uint64_t now = net_clock_ms();
                wire.deliver(size_t(i), now);
                if (netplay_test::fake_us() < next_frame_us[i]) continue;
                next_frame_us[i] += kFrameUs;
                if (i == 1 && !row.peer_ticks) continue;
                peer_ticks += i;
                netplay_tick(NET_PHASE_RECEIVE, kFrameSeconds, now);
                netplay_tick(NET_PHASE_SEND, 0.0f, now);
            }
            if (!sent && record->last_ping != ping_before) {
                sent = true;
                unanswered = record->unanswered;
            } else if (sent && record->unanswered < unanswered) {
                answered = true;
            }
        }
        ASSERT_TRUE(sent) << row.what;
        ASSERT_TRUE(answered) << row.what;
        EXPECT_EQ(record->rtt_last, 2 * row.delay_ms) << row.what;
        if (!row.peer_ticks) {
            EXPECT_EQ(peer_ticks, 0) << row.what;
        }
    }
    wire.delay_ms = 50;
    for (int n = 0; n < 120; ++n) frame();
    EXPECT_TRUE(connected(0) && connected(1)) << "the peer whose frames stopped takes up its backlog";
}

TEST_F(pair_fixture, AWatcherFollowsTheSpectateFeed) {
    game_record_t record = {};
    game_record_t* const saved_game = game;
    game = &record;
    svc_table.spectate_get_state = [] { return int32_t(3); };
    game_mode_set(GAME_MODE_ONLINE);
    // Side 0 plays and feeds; side 1 watches.
    use(0);
    sm_hooks.sm_hook_local_place(0, 1);
    sm_hooks.sm_hook_open_spectate_feed();
    use(1);
    sm_hooks.sm_hook_open_watcher_channel();
    EXPECT_TRUE(svc_table.netplay_is_spectating());
    use(0);
    match_setup_get()->online.in_match = 1;
    match_setup_get()->online.start_value = 0x4242;
    record.court = 7;
    record.character[0] = 4;
    record.character[1] = 9;
    svc_table.netplay_send_match_setup();
    // What the watcher's own records held.
    match_setup_get()->online.start_value = 0;
    record.court = 0;
    record.character[0] = record.character[1] = 0;
    for (int n = 0; n < 6; ++n) frame();
    EXPECT_EQ(match_setup_get()->online.start_value, 0x4242);
    EXPECT_EQ(record.court, 7);
    EXPECT_EQ(record.character[0], 4);
    EXPECT_EQ(record.character[1], 9);
    EXPECT_EQ(record.next_screen, &match_versus_screen);
    EXPECT_EQ(match_versus_hooks(), mode_match_hooks(GAME_MODE_ONLINE)) << "the match knows where to go after it";
    EXPECT_EQ(side[1].peers.place[0].state, NETPLAY_PLACE_CONNECTED);
    EXPECT_EQ(side[1].peers.place[1].state, NETPLAY_PLACE_CONNECTED);
    EXPECT_EQ(record.side_control[1], 2);
    // While the versus screen runs, a second set-up changes nothing.
    use(0);
    record.court = 2;
    svc_table.netplay_send_match_setup();
    record.court = 7;
    for (int n = 0; n < 6; ++n) frame();
    EXPECT_EQ(record.court, 7);
    // The player's match is over: the watcher ends its own at that frame.
    use(0);
    match_setup_get()->online.in_match = 0;
    side[0].frames.current_frame = 500;
    netplay_send(NETPLAY_TO_OTHER_CONNECTIONS, NETPLAY_MSG_MATCH_OVER, {500, 1, 0});
    for (int n = 0; n < 6; ++n) frame();
    use(1);
    netplay_scheduled_due_frame(499);
    EXPECT_EQ(finishes[1], 0);
    netplay_scheduled_due_frame(500);
    EXPECT_EQ(finishes[1], 1);
    game = saved_game;
}

TEST_F(pair_fixture, TheGameSessionsPeersComeAndGo) {
    // No peer at all when the wait runs out: the party is left.
    use(0);
    EXPECT_FALSE(sm_hooks.sm_hook_peer_wait_expired());  // no endpoint yet
    sm_hooks.sm_hook_open_endpoint();
    EXPECT_TRUE(sm_hooks.sm_hook_peer_wait_expired());
    EXPECT_EQ(party_leaves[0], 1);
    sm_hooks.sm_hook_close_peers();
    netplay_modules_restart();
    connect_both();
    use(0);
    EXPECT_FALSE(sm_hooks.sm_hook_peer_wait_expired());
    // A scene peer lost with reason 3 fails its channel with code 1, any other reason with 4.
    for (int32_t reason : {3, 0}) {
        net_conn_t* r = net_conn_find(side[0].transport, kIds[1]);
        ASSERT_NE(r, nullptr);
        r->state = NET_CONN_OPEN;
        netplay_peer_lost(kIds[1], reason);
        EXPECT_EQ(r->failure, reason == 3 ? NET_FAIL_TIMEOUT : NET_FAIL_PEER_LOST);
        net_peer_find_or_add(side[0].endpoint, kIds[1]);
    }
    // Closing the peers: both endpoints go a second later with their records.
    use(1);
    sm_hooks.sm_hook_open_spectate_feed();
    EXPECT_EQ(side[1].transport->endpoints.size(), 2u);
    sm_hooks.sm_hook_close_peers();
    EXPECT_EQ(side[1].endpoint, nullptr);
    EXPECT_EQ(side[1].spectate, nullptr);
    for (int n = 0; n < 70; ++n) frame();
    EXPECT_TRUE(side[1].transport->endpoints.empty());
    EXPECT_TRUE(side[1].transport->records.empty());
    // Leaving the party closes them too and forgets the places.
    use(0);
    sm_hooks.sm_hook_party_leaving();
    EXPECT_EQ(side[0].endpoint, nullptr);
    EXPECT_FALSE(svc_table.netplay_peers_connected());
}

// Connect messages and data that may not bind a place, and peer values that may not be taken.
TEST_F(pair_fixture, PeerChecks) {
    open_session(0);  // the host, place 0, endpoint open
    use(0);
    uint8_t body[16];
    struct connect_row_t {
        const char* what;
        const char* sender;
        int32_t place;
        uint32_t kind;
    };
    const connect_row_t rows[] = {
        {"place 7", kIds[1], 7, 0},
        {"place -1", kIds[1], -1, 0},
        {"the local place", kIds[1], 0, 0},
        {"a sender that is not a peer of the scene", "stranger", 1, 0},
        {"an answer for place 7", kIds[1], 7, 1},
    };
    for (const connect_row_t& row : rows) {
        const size_t before = codes().size();
        const uint32_t n = netplay_connect_body(row.place, row.kind, body);
        netplay_route_connect(row.sender, body, n);
        EXPECT_EQ(side[0].transport->records.size(), 0u) << row.what;
        EXPECT_EQ(netplay_place_record(0), nullptr) << row.what;
        EXPECT_EQ(netplay_place_record(1), nullptr) << row.what;
        EXPECT_NE(find_code("jn_02", before), std::string::npos) << row.what;
    }
    // Data from a sender that no place was bound to makes no record.
    const uint8_t packet[8] = {0x02, 0xcc, 0x05, 0x02, 4, 0, 3, 0};
    netplay_route_channel_1(kIds[1], packet, sizeof packet);
    EXPECT_TRUE(side[0].transport->records.empty());
    EXPECT_TRUE(side[0].endpoint->peers.empty());
    // A place whose player record names a session id is bound only by that peer.
    side[0].link.place_peer_id = [](int32_t place) { return place == 1 ? "someone-else" : ""; };
    const uint32_t n = netplay_connect_body(1, 0, body);
    netplay_route_connect(kIds[1], body, n);
    EXPECT_EQ(netplay_place_record(1), nullptr);
    // The right peer binds it; a second request binds nothing more and sends no second answer.
    side[0].link.place_peer_id = [](int32_t place) { return place == 1 ? "session-join" : ""; };
    netplay_test::sent().clear();
    netplay_route_connect(kIds[1], body, n);
    ASSERT_NE(netplay_place_record(1), nullptr);
    netplay_route_connect(kIds[1], body, n);
    EXPECT_EQ(side[0].transport->records.size(), 1u);
    EXPECT_EQ(wire.in_flight.size(), 1u);  // one answer
}

TEST_F(pair_fixture, PeerValuesOutOfRangeChangeNothing) {
    connect_both();
    for (int n = 0; n < 6 * 60; ++n) frame();
    use(1);
    net_conn_t* host = netplay_place_record(0);
    ASSERT_NE(host, nullptr);
    const float clock = side[1].clock.clock;
    const uint32_t delay = side[1].inputs.place[0].delay;
    const float bad[][2] = {{NAN, 0.1f}, {INFINITY, 0.1f}, {1.0f, -1.0f}, {1.0e30f, 0.1f}, {1.0f, NAN}, {1.0f, 11.0f}};
    for (const auto& v : bad) {
        for (uint16_t kind : {uint16_t(NETPLAY_MSG_JOIN_REPLY), uint16_t(NETPLAY_MSG_CLOCK_SYNC), uint16_t(NETPLAY_MSG_CLOCK_SET)}) {
            netplay_test::sent().clear();
            const size_t queued = host->queue[1].size();
            netplay_msg_t* m = netplay_msg_create(kind, {netplay_f32_bits(v[0]), netplay_f32_bits(v[1])});
            netplay_msg_player(host, m);
            netplay_msg_free(m);
            EXPECT_EQ(side[1].clock.clock, clock) << kind << " " << v[0] << " " << v[1];
            EXPECT_EQ(side[1].inputs.place[0].delay, delay) << kind;
            EXPECT_EQ(host->queue[1].size(), queued) << kind;  // nothing answered
        }
    }
    // A court outside the table and a character above 13 change nothing on a watcher.
    game_record_t record = {};
    game_record_t* const saved_game = game;
    game = &record;
    record.court = 3;
    record.character[0] = 2;
    record.character[1] = 5;
    netplay_msg_t* court = netplay_msg_create(NETPLAY_MSG_MATCH_COURT, {0, 0, 0, 200});
    netplay_msg_watcher(host, court);
    netplay_msg_free(court);
    netplay_msg_t* start = netplay_msg_create(NETPLAY_MSG_MATCH_START, {40, 1});
    netplay_msg_watcher(host, start);
    netplay_msg_free(start);
    EXPECT_EQ(record.court, 3);
    EXPECT_EQ(record.character[0], 2);
    EXPECT_EQ(record.character[1], 5);
    game = saved_game;
    // 65 scheduled messages keep 64; one holding another scheduled message is dropped.
    netplay_msg_t* inner = netplay_msg_create(NETPLAY_MSG_START_WORD, {7});
    mem_stream_t s;
    mem_stream_init(&s, 16, MEM_STREAM_NATIVE);
    netplay_msg_encode(&s, inner);
    netplay_msg_free(inner);
    netplay_msg_t* nested = netplay_msg_create_scheduled(1, 500, s.data, uint16_t(s.size));
    mem_stream_t outer;
    mem_stream_init(&outer, 32, MEM_STREAM_NATIVE);
    netplay_msg_encode(&outer, nested);
    netplay_msg_t* holder = netplay_msg_create_scheduled(1, 500, outer.data, uint16_t(outer.size));
    netplay_msg_player(host, holder);
    netplay_msg_free(holder);
    netplay_msg_free(nested);
    EXPECT_EQ(netplay_scheduled_count(host), 0u);
    netplay_msg_t* plain = netplay_msg_create_scheduled(1, 500, s.data, uint16_t(s.size));
    const size_t before = codes().size();
    for (int k = 0; k < 65; ++k) netplay_msg_player(host, plain);
    EXPECT_EQ(netplay_scheduled_count(host), uint32_t(NETPLAY_SCHEDULED_LIMIT));
    EXPECT_NE(find_code("jn_03", before), std::string::npos);
    netplay_msg_free(plain);
    mem_stream_release(&s);
    mem_stream_release(&outer);
}

}  // namespace
