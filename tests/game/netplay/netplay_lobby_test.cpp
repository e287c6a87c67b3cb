// The lobby as the layer and the screens reach it: party events through the hook table in party
// mode 3, the screens' service slots, the service tick's lobby handlers, and the party settings
// and member data it publishes and reads, over stand-in party slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_lobby_body.h"
#include "netplay/svc.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// The party the stand-in slots answer from, and what the lobby asked of it.
struct party_member_t {
    std::string user_id, name, platform_user;
    bool leader = false, local = false;
};
struct published_t {
    bytes_t data;
    std::string text;
};
struct party_t {
    std::vector<party_member_t> members;
    int64_t server_ms = 1'000'000;
    bool in_game_session = false;
    int32_t party_state = 4;
    std::vector<published_t> settings;     // slot 55
    std::vector<bytes_t> member_data;      // slot 59
    std::vector<std::string> calls;        // slots 44 to 50 by name
};
party_t party;

void stand_in_slots() {
    svc_table.party_get_mode = [] { return 3; };
    svc_table.party_get_state = [] { return party.party_state; };
    svc_table.app_get_server_clock = [] { return party.server_ms; };
    svc_table.party_is_in_game_session = [] { return party.in_game_session; };
    svc_table.party_member_is_set = [](int32_t i) { return i >= 0 && i < int32_t(party.members.size()); };
    svc_table.party_get_member = [](svc_member_t* out, int32_t* number) {
        if (!out) {
            *number = int32_t(party.members.size());
            return !party.members.empty();
        }
        std::memset(out, 0, sizeof *out);
        if (*number < 0 || *number >= int32_t(party.members.size())) return false;
        const party_member_t& m = party.members[size_t(*number)];
        out->profile.name = m.name.c_str();
        out->profile.platform_kind = 1;
        out->platform_user = m.platform_user.c_str();
        out->user_id = m.user_id.c_str();
        out->index = *number;
        out->leader = m.leader;
        out->local = m.local;
        return true;
    };
    svc_table.party_update_settings = [](const void* bytes, int32_t length, const char* text, int32_t text_length) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        party.settings.push_back({bytes_t(b, b + length), std::string(text ? text : "", size_t(text_length))});
    };
    svc_table.party_set_member_data = [](const void* bytes, int32_t length) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        party.member_data.push_back(bytes_t(b, b + length));
    };
    svc_table.party_create_lobby = [](int32_t kind, int32_t capacity, bool option) {
        party.calls.push_back("create " + std::to_string(kind) + " " + std::to_string(capacity) + " " +
                              std::to_string(option));
    };
    svc_table.party_join = [](const svc_party_id_t* id) { party.calls.push_back(std::string("join ") + id->id); };
    svc_table.party_join_by_id = [](const char* id) { party.calls.push_back(std::string("join_by_id ") + id); };
    svc_table.party_leave_lobby = [] { party.calls.push_back("leave_lobby"); };
    svc_table.party_join_game_session = [] { party.calls.push_back("join_game_session"); };
    svc_table.party_leave_after_game = [] { party.calls.push_back("leave_after_game"); };
}

// Member data as a member publishes it: sequence, status, outcome, five counters, kind 1's streaks.
bytes_t member_data(uint8_t sequence, uint8_t status, uint8_t outcome = 0, int32_t wins = 0, bool kind1 = true) {
    bytes_t b = {sequence, status, outcome};
    auto word = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    for (int32_t v : {wins, wins, 0, 0, 0}) word(v);
    if (kind1) {
        word(wins);
        word(wins);
    }
    return b;
}

// A settings value as the leader writes it (sequence byte first).
struct settings_t {
    uint8_t kind = 1, capacity = 8;
    uint8_t phase = 0;
    int64_t deadline = 0;
    uint8_t round = 0;
    uint16_t tie_break = 0;
    uint8_t places[2] = {255, 255};
    std::vector<std::string> ids;
};
bytes_t settings_value(uint8_t sequence, const settings_t& v) {
    bytes_t b = {sequence, v.kind, v.capacity, 90, 15, 2, v.phase};
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(v.deadline) >> (8 * i)));
    b.push_back(v.round);
    b.push_back(uint8_t(v.tie_break));
    b.push_back(uint8_t(v.tie_break >> 8));
    b.push_back(v.places[0]);
    b.push_back(v.places[1]);
    b.push_back(uint8_t(v.ids.size()));
    for (const std::string& id : v.ids) {
        b.push_back(uint8_t(id.size()));
        b.insert(b.end(), id.begin(), id.end());
    }
    return b;
}

// Reads a published settings value back (sequence byte first).
settings_t read_settings(const bytes_t& b) {
    settings_t v;
    EXPECT_GE(b.size(), 21u);
    if (b.size() < 21) return v;
    v.kind = b[1];
    v.capacity = b[2];
    v.phase = b[6];
    uint64_t d = 0;
    for (int i = 0; i < 8; ++i) d |= uint64_t(b[7 + size_t(i)]) << (8 * i);
    v.deadline = int64_t(d);
    v.round = b[15];
    v.tie_break = uint16_t(b[16] | b[17] << 8);
    v.places[0] = b[18];
    v.places[1] = b[19];
    size_t at = 21;
    for (int i = 0; i < b[20] && at < b.size(); ++i) {
        const size_t n = b[at++];
        v.ids.push_back(std::string(b.begin() + long(at), b.begin() + long(at + n)));
        at += n;
    }
    return v;
}

struct NetplayLobby : netplay_test::context_fixture {
    void SetUp() override {
        context_fixture::SetUp();
        party = party_t{};
        svc_install();
        sm_hooks_install();
        stand_in_slots();
        netplay_lobby_reset();
    }
    void TearDown() override {
        netplay_lobby_reset();
        sm_hooks = sm_hooks_defaults();
        svc_reset_defaults();
        context_fixture::TearDown();
    }

    // The party's members: member 0 is the local player; `leader` names who leads.
    void members(int n, int leader) {
        party.members.clear();
        for (int i = 0; i < n; ++i) {
            party_member_t m;
            m.user_id = "user-" + std::to_string(i);
            m.name = "Player " + std::to_string(i);
            m.platform_user = "plat-" + std::to_string(i);
            m.leader = i == leader;
            m.local = i == 0;
            party.members.push_back(m);
        }
    }

    // Creates a lobby of kind 1 for 8 and enters it with `n` members, the local player leading;
    // the others report `status`.
    void enter_as_leader(int n, uint8_t status = LOBBY_WAITING) {
        members(n, 0);
        const svc_lobby_rules_t rules = {90, 15, 2};
        svc_table.lobby_create(1, 8, 0, &rules);
        sm_hooks.sm_hook_party_code("ABCD");
        for (int i = 0; i < n; ++i) sm_hooks.sm_hook_member_added(uint32_t(i));
        for (int i = 1; i < n; ++i) member_says(i, status);
        frame(16);
    }
    // A lobby of three, the local player leading, until the first pair, the local player in it, is
    // called.
    void lead_until_called() {
        enter_as_leader(3);
        ASSERT_TRUE(until_phase(LOBBY_PHASE_COUNTDOWN));
        ASSERT_TRUE(until([] { return svc_table.lobby_get_self_status() == LOBBY_CALLED; }));
    }

    // Joins by code and takes the leader's settings; member 0 is local, member 1 leads. The members
    // that were there before come with the settings: until the party mode is the lobby's, the layer's
    // member events do not reach it.
    void enter_as_joiner(int n, const settings_t& v, uint8_t sequence = 1) {
        members(n, 1);
        svc_table.lobby_join_alt("CODE");
        settings(sequence, v);
        sm_hooks.sm_hook_party_joined();
    }

    std::vector<uint8_t> sequences = std::vector<uint8_t>(8, 0);
    void member_says(int index, uint8_t status, uint8_t outcome = 0) {
        const bytes_t b = member_data(++sequences[size_t(index)], status, outcome);
        sm_hooks.sm_hook_member_data(uint32_t(index), b.data(), uint32_t(b.size()));
    }
    void settings(uint8_t sequence, const settings_t& v) {
        const bytes_t b = settings_value(sequence, v);
        sm_hooks.sm_hook_settings_changed(b.data(), uint32_t(b.size()), nullptr, 0);
    }

    // Runs frames of the service tick until `done` holds (at most `limit` frames).
    template <typename Done> bool until(Done done, int limit = 200) {
        for (int i = 0; i < limit && !done(); ++i) frame(16);
        return done();
    }
    bool until_phase(int32_t p) {
        return until([&] { return phase() == p; });
    }

    // The party indices in queue order, through slot 87.
    std::vector<uint32_t> queue() {
        std::vector<uint32_t> order;
        svc_lobby_member_t view;
        for (int32_t i = 0; svc_table.lobby_get_member(&view, i); ++i) order.push_back(view.party_index);
        return order;
    }
    int32_t status_of(uint32_t party_index) {
        svc_lobby_member_t view;
        for (int32_t i = 0; svc_table.lobby_get_member(&view, i); ++i)
            if (view.party_index == party_index) return view.status;
        return -1;
    }
    int32_t phase() { return svc_table.lobby_get_member_count_code(); }
};

TEST_F(NetplayLobby, TheCreatorsCodeAndStateTheLayerReports) {
    struct row_t {
        std::string code, shown;
    } rows[] = {
        {"ABCD", "ABCD"},
        {std::string(31, 'x'), std::string(31, 'x')},
        {std::string(32, 'x'), ""},
        {std::string(200, 'y'), ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.code.size());
        netplay_lobby_reset();
        party.calls.clear();
        const svc_lobby_rules_t rules = {90, 15, 2};
        svc_table.lobby_create(1, 6, 1, &rules);
        EXPECT_EQ(svc_table.lobby_get_state(), LOBBY_CREATING);
        ASSERT_EQ(party.calls, std::vector<std::string>{"create 4 6 1"});
        sm_hooks.sm_hook_party_code(r.code.c_str());
        EXPECT_EQ(svc_table.lobby_get_state(), LOBBY_IN_AS_CREATOR);
        EXPECT_EQ(svc_table.lobby_get_code(), r.shown);
        uint8_t flags[3];
        svc_table.lobby_get_flags(flags);
        EXPECT_EQ(bytes_t(flags, flags + 3), (bytes_t{90, 15, 2}));
        uint16_t packed = 0;
        svc_table.lobby_get_capacity(&packed);
        EXPECT_EQ(packed & 0xff, 6);
        EXPECT_TRUE(svc_table.lobby_get_setting());
    }
}

TEST_F(NetplayLobby, CreateAndJoinOnlyFromIdleOrAFailure) {
    // How each state is reached, and whether a join from there goes to the layer.
    struct row_t {
        const char* what;
        void (*reach)();
        int32_t state;
        bool joins;
    } rows[] = {
        {"idle", [] {}, LOBBY_IDLE, true},
        {"failed", [] { sm_hooks.sm_hook_party_failed(); }, LOBBY_FAILED, true},
        {"creating",
         [] {
             const svc_lobby_rules_t r = {1, 1, 1};
             svc_table.lobby_create(1, 4, 0, &r);
         },
         LOBBY_CREATING, false},
        {"in as creator",
         [] {
             const svc_lobby_rules_t r = {1, 1, 1};
             svc_table.lobby_create(1, 4, 0, &r);
             sm_hooks.sm_hook_party_code("C");
         },
         LOBBY_IN_AS_CREATOR, false},
        {"leaving",
         [] {
             svc_table.lobby_join_alt("X");
             svc_table.lobby_leave();
         },
         LOBBY_LEAVING, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        r.reach();
        ASSERT_EQ(svc_table.lobby_get_state(), r.state);
        party.calls.clear();
        svc_table.lobby_join_alt("CODE");
        EXPECT_EQ(party.calls.size(), r.joins ? 1u : 0u);
        EXPECT_EQ(svc_table.lobby_get_state(), r.joins ? LOBBY_JOINING : r.state);
    }
    // A joined party whose settings never named the lobby's kind is left again.
    netplay_lobby_reset();
    members(2, 1);
    party.calls.clear();
    svc_table.lobby_join_alt("CODE");
    sm_hooks.sm_hook_party_joined();
    EXPECT_EQ(svc_table.lobby_get_state(), LOBBY_LEAVING);
    EXPECT_EQ(party.calls.back(), "leave_lobby");
}

TEST_F(NetplayLobby, TheLeaderPairsThreeWaitingMembersAndPublishesThePair) {
    enter_as_leader(3);
    ASSERT_EQ(queue(), (std::vector<uint32_t>{0, 1, 2}));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(status_of(i), LOBBY_WAITING) << i;
    EXPECT_EQ(phase(), LOBBY_PHASE_IDLE) << "less than a pairing second has passed";
    party.settings.clear();
    const uint16_t before = netplay_lobby().tie_break;
    uint32_t frames = 0;
    while (phase() == LOBBY_PHASE_IDLE && frames++ < 100) frame(16);
    ASSERT_EQ(phase(), LOBBY_PHASE_COUNTDOWN);
    // The tie-break counter moved once a frame; its parity picks place 0.
    const uint16_t at_rule = uint16_t(before + frames);
    EXPECT_EQ(svc_table.lobby_get_countdown(), 15);
    ASSERT_FALSE(party.settings.empty()) << "the new pair goes out at once";
    const settings_t sent = read_settings(party.settings.back().data);
    EXPECT_EQ(sent.phase, LOBBY_PHASE_COUNTDOWN);
    EXPECT_EQ(sent.deadline, party.server_ms + 15000);
    EXPECT_EQ(sent.places[0], at_rule & 1);
    EXPECT_EQ(sent.places[1], (at_rule & 1) ^ 1);
    EXPECT_EQ(sent.ids, (std::vector<std::string>{"user-0", "user-1", "user-2"}));
    // The description went out in the chain's sends: the code and the leader as the browser reads them.
    std::string text;
    for (const published_t& p : party.settings)
        if (!p.text.empty()) text = p.text;
    ASSERT_FALSE(text.empty());
    svc_lobby_info_t info;
    std::memset(&info, 0, sizeof info);
    uint8_t sequence = 0;
    ASSERT_TRUE(lobby_body_read(&info, text.data(), text.size(), &sequence));
    EXPECT_STREQ(info.code, "ABCD");
    EXPECT_STREQ(info.leader_name, "Player 0");
    EXPECT_STREQ(info.leader_platform_user, "plat-0");
    EXPECT_EQ(info.member_count, 3);
    EXPECT_EQ(info.capacity, 8);
    EXPECT_EQ(info.full, 0);
    // The local player holds one of the two places and is called up at the next tick.
    frame(16);
    EXPECT_EQ(svc_table.lobby_get_self_status(), LOBBY_CALLED);
    EXPECT_EQ(status_of(2), LOBBY_WAITING);
}

TEST_F(NetplayLobby, ACalledPlayerWhoDoesNotAcceptGoesToTheBackAtTheDeadline) {
    struct row_t {
        const char* what;
        bool local_accepts;
        uint8_t other;
        std::vector<uint32_t> queue_after;
    } rows[] = {
        {"the other player stays called", true, LOBBY_CALLED, {0, 2, 1}},
        {"the local player stays called", false, LOBBY_ACCEPTED, {1, 2, 0}},
        {"neither accepts: position 1 moves first", false, LOBBY_CALLED, {2, 1, 0}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        sequences.assign(8, 0);
        ASSERT_NO_FATAL_FAILURE(lead_until_called());
        if (r.local_accepts) svc_table.lobby_notify(LOBBY_ACCEPTED);
        member_says(1, r.other);
        // Before the deadline the pair waits.
        for (int i = 0; i < 70; ++i) frame(16);
        EXPECT_EQ(phase(), LOBBY_PHASE_COUNTDOWN);
        EXPECT_EQ(queue(), (std::vector<uint32_t>{0, 1, 2}));
        // At the deadline the leader still waits a few seconds for a Ready on its way.
        party.server_ms += 15000;
        for (int i = 0; i < 70; ++i) frame(16);
        EXPECT_EQ(phase(), LOBBY_PHASE_COUNTDOWN);
        party.server_ms += 3000;
        ASSERT_TRUE(until_phase(LOBBY_PHASE_IDLE));
        EXPECT_EQ(queue(), r.queue_after);
        EXPECT_EQ(svc_table.lobby_get_countdown(), 0);
    }
}

// A Ready counts when it is pressed while the pair is called, up to the deadline, also when the
// member's data reaches the leader after it; one pressed after the deadline does not count.
TEST_F(NetplayLobby, AReadyPressedBeforeTheDeadlineCountsEvenWhenItArrivesLate) {
    struct row_t {
        const char* what;
        int64_t local_ready_ms;   // when the local player presses Ready, from the call (-1 never)
        int64_t other_ready_ms;   // when the other player's Ready reaches the leader
        bool pair_plays;
        int32_t local_status;     // the local player's status once its Ready was pressed
    } rows[] = {
        {"both in the last second, the other's Ready arriving after the deadline", 14500, 16500, true, LOBBY_ACCEPTED},
        {"the other's Ready arriving long after the deadline", 1000, 19000, false, LOBBY_ACCEPTED},
        {"the local Ready pressed after the deadline", 15200, 2000, false, LOBBY_CALLED},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        sequences.assign(8, 0);
        ASSERT_NO_FATAL_FAILURE(lead_until_called());
        member_says(1, LOBBY_CALLED);
        const int64_t called = netplay_lobby().deadline - 15000;
        bool local_done = false, other_done = false;
        // Half a second of the backend clock a step, a pairing second's ticks each.
        for (int64_t at = 0; at <= 20000 && phase() == LOBBY_PHASE_COUNTDOWN; at += 500) {
            party.server_ms = called + at;
            if (!local_done && at >= r.local_ready_ms) {
                local_done = true;
                svc_table.lobby_notify(LOBBY_ACCEPTED);
                EXPECT_EQ(svc_table.lobby_get_self_status(), r.local_status);
            }
            if (!other_done && at >= r.other_ready_ms) {
                other_done = true;
                member_says(1, LOBBY_ACCEPTED);
            }
            for (int i = 0; i < 63; ++i) frame(16);
        }
        EXPECT_EQ(phase(), r.pair_plays ? LOBBY_PHASE_ACCEPTED : LOBBY_PHASE_IDLE);
    }
}

// Every member's screen shows the pair that the leader's settings name while their countdown runs,
// before the members' own data says they are called, and none that the settings do not name.
TEST_F(NetplayLobby, TheCalledPairShownIsTheOneTheSettingsName) {
    settings_t v;
    v.ids = {"user-1", "user-2", "user-0"};
    enter_as_joiner(3, v);
    for (int i = 1; i < 3; ++i) member_says(i, LOBBY_WAITING);
    frame(16);
    // Member 0 (local) and member 1 were the last pair: member 1's data still says called.
    member_says(1, LOBBY_CALLED);
    v.phase = LOBBY_PHASE_COUNTDOWN;
    v.places[0] = 1;
    v.places[1] = 2;
    v.ids = {"user-0", "user-1", "user-2"};
    v.deadline = party.server_ms + 15000;
    settings(2, v);
    // Positions 1 and 2: members 1 and 2; the local member (position 0) is not called.
    EXPECT_EQ(status_of(1), LOBBY_CALLED);
    EXPECT_EQ(status_of(2), LOBBY_CALLED);
    EXPECT_EQ(status_of(0), LOBBY_WAITING);
    member_says(2, LOBBY_ACCEPTED);
    EXPECT_EQ(status_of(2), LOBBY_ACCEPTED);
    // Out of the pair, a member's Ready neither shows nor counts.
    svc_table.lobby_notify(LOBBY_ACCEPTED);
    EXPECT_EQ(svc_table.lobby_get_self_status(), LOBBY_WAITING);
    EXPECT_EQ(status_of(0), LOBBY_WAITING);
}

// Takes a lobby of three, the local player leading, through the pairing until the party is in its
// game session and both players are to start.
void play_to_session(NetplayLobby& t) {
    ASSERT_NO_FATAL_FAILURE(t.lead_until_called());
    svc_table.lobby_notify(LOBBY_ACCEPTED);
    t.member_says(1, LOBBY_ACCEPTED);
    ASSERT_TRUE(t.until_phase(LOBBY_PHASE_ACCEPTED));
    EXPECT_TRUE(sm_hooks.sm_hook_is_count_two());
    EXPECT_TRUE(sm_hooks.sm_hook_local_is_player());
    party.in_game_session = true;
    ASSERT_TRUE(t.until_phase(LOBBY_PHASE_SESSION));
    EXPECT_TRUE(sm_hooks.sm_hook_is_count_three());
}

// Takes a lobby of three, the local player leading, through the pairing into the running match.
void play_to_match(NetplayLobby& t) {
    play_to_session(t);
    svc_table.lobby_notify(LOBBY_PLAYING);
    t.member_says(1, LOBBY_PLAYING);
    ASSERT_TRUE(t.until_phase(LOBBY_PHASE_MATCH));
}

// In phase 3 the pair waits while a player is still starting, but not on one whose opponent has
// declined or fallen back to waiting (it did not get into the game session): the one still in the
// party's game session keeps it going, so that wait would never end.
TEST_F(NetplayLobby, WhileThePartyIsInItsGameSessionThePairWaitsOnlyOnAStartingPlayer) {
    struct row_t {
        const char* what;
        uint8_t place1_status;
        bool pair_ends;
        bool both_back;  // else only the place-1 player goes to the back
    } rows[] = {
        {"place 1 in the match, place 0 still starting: the pair waits", LOBBY_IN_MATCH, false, false},
        {"place 1 declined", LOBBY_DECLINED, true, true},
        {"place 1 did not get into the game session", LOBBY_WAITING, true, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        sequences.assign(8, 0);
        party = party_t{};
        play_to_session(*this);
        // The place-0 player stays accepted; the place-1 player (local or not) says its status.
        const lobby_t& lobby = netplay_lobby();
        const uint32_t place1 = lobby.queue[lobby.places[1]]->party_index;
        const uint32_t place0 = lobby.queue[lobby.places[0]]->party_index;
        if (place1 == 0) svc_table.lobby_notify(r.place1_status);
        else member_says(int(place1), r.place1_status);
        for (int i = 0; i < 3 * 60 && phase() == LOBBY_PHASE_SESSION; ++i) frame(16);
        if (!r.pair_ends) {
            EXPECT_EQ(phase(), LOBBY_PHASE_SESSION);
            EXPECT_EQ(queue(), (std::vector<uint32_t>{0, 1, 2}));
            continue;
        }
        EXPECT_EQ(phase(), LOBBY_PHASE_IDLE);
        // Moves to the back take position 1 before position 0.
        const std::vector<uint32_t> expected =
            r.both_back ? std::vector<uint32_t>{2, 1, 0} : std::vector<uint32_t>{place0, 2, place1};
        EXPECT_EQ(queue(), expected);
    }
}

TEST_F(NetplayLobby, AfterTheMatchTheLoserOrBothPlayersGoToTheBack) {
    struct row_t {
        const char* what;
        uint8_t local_outcome, other_outcome;
        std::vector<uint32_t> queue_after;
    } rows[] = {
        {"a tie: position 1, then position 0", LOBBY_OUTCOME_TIE, LOBBY_OUTCOME_TIE, {2, 1, 0}},
        {"the local player wins", LOBBY_OUTCOME_WIN, LOBBY_OUTCOME_LOSS, {0, 2, 1}},
        {"the local player loses", LOBBY_OUTCOME_LOSS, LOBBY_OUTCOME_WIN, {1, 2, 0}},
        {"the other quits", LOBBY_OUTCOME_WIN_LEFT, LOBBY_OUTCOME_QUIT, {0, 2, 1}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        sequences.assign(8, 0);
        party = party_t{};
        play_to_match(*this);
        // The match runs while a player is still in it.
        svc_table.lobby_report_outcome(r.local_outcome);
        svc_table.lobby_notify(LOBBY_BACK);
        for (int i = 0; i < 70; ++i) frame(16);
        EXPECT_EQ(phase(), LOBBY_PHASE_MATCH) << "the other player is still in the match";
        member_says(1, LOBBY_BACK, r.other_outcome);
        ASSERT_TRUE(until_phase(LOBBY_PHASE_IDLE));
        EXPECT_EQ(queue(), r.queue_after);
    }
}

TEST_F(NetplayLobby, TheOutcomeCountsOncePerMatchAndGoesOutAsMemberData) {
    play_to_match(*this);
    svc_table.lobby_report_outcome(LOBBY_OUTCOME_WIN);
    svc_table.lobby_report_outcome(LOBBY_OUTCOME_LOSS);  // the match already has its outcome
    svc_lobby_member_t self;
    ASSERT_TRUE(svc_table.lobby_get_self(&self));
    EXPECT_EQ(self.played, 1);
    EXPECT_EQ(self.wins, 1);
    EXPECT_EQ(self.losses, 0);
    EXPECT_EQ(self.kind_data[0], 1) << "best streak";
    EXPECT_EQ(self.kind_data[1], 1) << "current streak";
    EXPECT_EQ(svc_table.lobby_get_self_outcome(), LOBBY_OUTCOME_WIN);
    frame(16);
    ASSERT_FALSE(party.member_data.empty());
    const bytes_t& sent = party.member_data.back();
    ASSERT_EQ(sent.size(), 1u + LOBBY_MEMBER_DATA_KIND1_BYTES);
    EXPECT_EQ(sent[1], LOBBY_PLAYING);
    EXPECT_EQ(sent[2], LOBBY_OUTCOME_WIN);
    EXPECT_EQ(sent[3], 1) << "played";
    EXPECT_EQ(sent[7], 1) << "wins";
    // Back in the lobby after the pair is done, the outcome is cleared for the next match.
    svc_table.lobby_notify(LOBBY_BACK);
    member_says(1, LOBBY_BACK, LOBBY_OUTCOME_LOSS);
    ASSERT_TRUE(until_phase(LOBBY_PHASE_IDLE));
    ASSERT_TRUE(until([] { return svc_table.lobby_get_self_outcome() == 0; }));
    svc_table.lobby_report_outcome(LOBBY_OUTCOME_LOSS);
    ASSERT_TRUE(svc_table.lobby_get_self(&self));
    EXPECT_EQ(self.played, 2);
    EXPECT_EQ(self.losses, 1);
    EXPECT_EQ(self.kind_data[0], 1);
    EXPECT_EQ(self.kind_data[1], 0);
}

TEST_F(NetplayLobby, AJoinerReadsTheCountdownAndThePhaseFromTheSettings) {
    settings_t v;
    v.ids = {"user-1", "user-0", "user-2"};
    enter_as_joiner(3, v);
    ASSERT_EQ(svc_table.lobby_get_state(), LOBBY_IN_AS_JOINER);
    EXPECT_EQ(svc_table.lobby_get_kind(), 1);
    EXPECT_EQ(queue(), (std::vector<uint32_t>{1, 0, 2}));
    struct row_t {
        int64_t deadline_in_ms;
        int32_t countdown;
    } rows[] = {{30000, 15}, {15000, 15}, {7500, 7}, {999, 0}, {0, 0}, {-1000, 0}};
    uint8_t sequence = 1;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.deadline_in_ms);
        v.phase = LOBBY_PHASE_COUNTDOWN;
        v.places[0] = 1;
        v.places[1] = 0;
        v.deadline = party.server_ms + r.deadline_in_ms;
        settings(++sequence, v);
        EXPECT_EQ(svc_table.lobby_get_countdown(), r.countdown);
        EXPECT_EQ(phase(), LOBBY_PHASE_COUNTDOWN);
    }
    // The local member holds a place: it is called up by its own tick.
    ASSERT_TRUE(until([] { return svc_table.lobby_get_self_status() == LOBBY_CALLED; }));
    uint32_t who = 99;
    EXPECT_TRUE(sm_hooks.sm_hook_place_user(0, &who));
    EXPECT_EQ(who, 0u) << "place 0 is queue position 1: party member 0";
    EXPECT_FALSE(sm_hooks.sm_hook_place_user(0, nullptr));
    EXPECT_FALSE(sm_hooks.sm_hook_place_user(5, &who));
}

TEST_F(NetplayLobby, TheBackNoticeIsTakenOnlyOnceTheMatchRuns) {
    struct row_t {
        const char* what;
        uint8_t phase;
        int32_t before;
        int32_t after;
    } rows[] = {
        {"phase 2 ignores it", LOBBY_PHASE_ACCEPTED, LOBBY_ACCEPTED, LOBBY_ACCEPTED},
        {"phase 4 takes it", LOBBY_PHASE_MATCH, LOBBY_PLAYING, LOBBY_BACK},
        {"from the party's game session it becomes waiting", LOBBY_PHASE_MATCH, LOBBY_IN_SESSION, LOBBY_WAITING},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        settings_t v;
        // A Ready counts only while the pair is called: the countdown first, then the phase.
        v.phase = r.before == LOBBY_ACCEPTED ? uint8_t(LOBBY_PHASE_COUNTDOWN) : r.phase;
        v.deadline = party.server_ms + 15000;
        v.places[0] = 0;
        v.places[1] = 1;
        enter_as_joiner(3, v);
        if (r.before == LOBBY_IN_SESSION) sm_hooks.sm_hook_notice_eight();
        else svc_table.lobby_notify(r.before);
        v.phase = r.phase;
        settings(2, v);
        ASSERT_EQ(svc_table.lobby_get_self_status(), r.before);
        svc_table.lobby_notify(LOBBY_BACK);
        EXPECT_EQ(svc_table.lobby_get_self_status(), r.after);
    }
}

// The settings of a lobby whose pair (queue positions 0 and 1: members 1 and 2) plays its match.
settings_t pair_playing(uint8_t place0, uint8_t place1) {
    settings_t v;
    v.phase = LOBBY_PHASE_MATCH;
    v.places[0] = place0;
    v.places[1] = place1;
    v.ids = {"user-1", "user-2", "user-0"};
    return v;
}

TEST_F(NetplayLobby, AWaitingMemberWatchesThePairsMatchAndLeavesAfterIt) {
    const settings_t v = pair_playing(0, 1);
    enter_as_joiner(3, v);
    ASSERT_TRUE(until([] { return svc_table.lobby_get_self_status() == LOBBY_WAITING; }));
    EXPECT_FALSE(svc_table.lobby_is_match_ready()) << "the players have not started";
    EXPECT_FALSE(sm_hooks.sm_hook_local_is_player());
    member_says(1, LOBBY_PLAYING);
    member_says(2, LOBBY_PLAYING);
    EXPECT_TRUE(svc_table.lobby_is_match_ready());
    EXPECT_TRUE(sm_hooks.sm_hook_match_ready());
    party.calls.clear();
    svc_table.lobby_leave_after_match();
    EXPECT_TRUE(party.calls.empty()) << "not in the game session yet";
    svc_table.lobby_start_match();
    EXPECT_EQ(svc_table.lobby_get_self_status(), LOBBY_WATCH_JOINING);
    EXPECT_EQ(party.calls, std::vector<std::string>{"join_game_session"});
    sm_hooks.sm_hook_notice_eight();
    svc_table.lobby_leave_after_match();
    EXPECT_EQ(party.calls.back(), "leave_after_game");
}

TEST_F(NetplayLobby, TheQueueFollowsTheLeadersListOfMembers) {
    struct row_t {
        const char* what;
        std::vector<std::string> ids;
        std::vector<uint32_t> queue;
    } rows[] = {
        {"in list order", {"user-2", "user-0", "user-1"}, {2, 0, 1}},
        {"a name that is no member is passed over", {"user-2", "ghost"}, {2, 0, 1}},
        {"a member named twice is queued once", {"user-1", "user-1"}, {1, 0, 2}},
        {"no names: slot order", {}, {0, 1, 2}},
    };
    settings_t v;
    enter_as_joiner(3, v);
    uint8_t sequence = 1;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        v.ids = r.ids;
        settings(++sequence, v);
        EXPECT_EQ(queue(), r.queue);
    }
}

TEST_F(NetplayLobby, SettingsOutOfBoundsAreDroppedWhole) {
    settings_t good;
    good.phase = LOBBY_PHASE_COUNTDOWN;
    good.deadline = party.server_ms + 9000;
    good.places[0] = 0;
    good.places[1] = 1;
    good.ids = {"user-2", "user-0", "user-1"};
    enter_as_joiner(3, good);
    ASSERT_EQ(queue(), (std::vector<uint32_t>{2, 0, 1}));
    settings_t changed = good;
    changed.phase = LOBBY_PHASE_ACCEPTED;
    changed.deadline = 5;
    changed.ids = {"user-0", "user-1", "user-2"};
    struct row_t {
        const char* what;
        bytes_t (*make)(uint8_t sequence, settings_t v);
    } rows[] = {
        {"nine user ids",
         [](uint8_t s, settings_t v) {
             v.ids.resize(9, "user-1");
             return settings_value(s, v);
         }},
        {"a length past the end",
         [](uint8_t s, settings_t v) {
             bytes_t b = settings_value(s, v);
             b[b.size() - v.ids.back().size() - 1] = 50;
             return b;
         }},
        {"place 200",
         [](uint8_t s, settings_t v) {
             v.places[1] = 200;
             return settings_value(s, v);
         }},
        {"place 3 of three members",
         [](uint8_t s, settings_t v) {
             v.places[0] = 3;
             return settings_value(s, v);
         }},
        {"a byte after the list",
         [](uint8_t s, settings_t v) {
             bytes_t b = settings_value(s, v);
             b.push_back(0);
             return b;
         }},
        {"cut inside the fixed part",
         [](uint8_t s, settings_t v) {
             bytes_t b = settings_value(s, v);
             b.resize(12);
             return b;
         }},
        {"only a sequence byte", [](uint8_t s, settings_t) { return bytes_t{s}; }},
    };
    uint8_t sequence = 1;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        const bytes_t b = r.make(++sequence, changed);
        sm_hooks.sm_hook_settings_changed(b.data(), uint32_t(b.size()), nullptr, 0);
        EXPECT_EQ(phase(), LOBBY_PHASE_COUNTDOWN);
        EXPECT_EQ(netplay_lobby().deadline, good.deadline);
        EXPECT_EQ(queue(), (std::vector<uint32_t>{2, 0, 1}));
    }
    // The lobby still takes the next good value.
    settings(++sequence, changed);
    EXPECT_EQ(phase(), LOBBY_PHASE_ACCEPTED);
    EXPECT_EQ(queue(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(NetplayLobby, AJoinerHearingARunningPairBeforeTheMembersStaysAndMayWatch) {
    // The settings come before the party's member list: their places name queue positions that
    // only the list of user ids accounts for yet.
    party.members.clear();
    svc_table.lobby_join_alt("CODE");
    const settings_t v = pair_playing(1, 0);
    settings(1, v);
    sm_hooks.sm_hook_party_joined();
    ASSERT_EQ(svc_table.lobby_get_state(), LOBBY_IN_AS_JOINER) << "kept, not left";
    EXPECT_EQ(phase(), LOBBY_PHASE_MATCH);
    EXPECT_TRUE(party.calls.empty() || party.calls.back() != "leave_lobby");
    members(3, 1);
    for (uint32_t i = 0; i < 3; ++i) sm_hooks.sm_hook_member_added(i);
    settings(2, v);
    EXPECT_EQ(queue(), (std::vector<uint32_t>{1, 2, 0}));
    member_says(1, LOBBY_PLAYING);
    member_says(2, LOBBY_PLAYING);
    ASSERT_TRUE(until([] { return svc_table.lobby_get_self_status() == LOBBY_WAITING; }));
    EXPECT_TRUE(svc_table.lobby_is_match_ready()) << "the waiting member may watch the pair";
}

TEST_F(NetplayLobby, MemberDataOfAnotherLengthOrStatusChangesNothing) {
    settings_t v;
    enter_as_joiner(3, v);
    member_says(2, LOBBY_WAITING, LOBBY_OUTCOME_WIN);
    ASSERT_EQ(status_of(2), LOBBY_WAITING);
    struct row_t {
        const char* what;
        bytes_t (*make)(uint8_t sequence);
    } rows[] = {
        {"status 0", [](uint8_t s) { return member_data(s, 0, 0, 9); }},
        {"status 11", [](uint8_t s) { return member_data(s, 11, 0, 9); }},
        {"21 bytes",
         [](uint8_t s) {
             bytes_t b = member_data(s, LOBBY_ACCEPTED, 0, 9, false);
             b.pop_back();
             return b;
         }},
        {"22 bytes in a kind-1 lobby", [](uint8_t s) { return member_data(s, LOBBY_ACCEPTED, 0, 9, false); }},
        {"31 bytes",
         [](uint8_t s) {
             bytes_t b = member_data(s, LOBBY_ACCEPTED, 0, 9);
             b.push_back(0);
             return b;
         }},
        {"nothing but a sequence byte", [](uint8_t s) { return bytes_t{s}; }},
    };
    uint8_t sequence = sequences[2];
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        const bytes_t b = r.make(++sequence);
        sm_hooks.sm_hook_member_data(2, b.data(), uint32_t(b.size()));
        svc_lobby_member_t view;
        ASSERT_TRUE(svc_table.lobby_get_member(&view, 2));
        EXPECT_EQ(view.party_index, 2u);
        EXPECT_EQ(view.status, LOBBY_WAITING);
        EXPECT_EQ(view.wins, 0);
        EXPECT_EQ(view.last_outcome, LOBBY_OUTCOME_WIN);
        EXPECT_EQ(queue().size(), 3u) << "the member stays queued";
    }
    // (With no pair called a member shows as ready nowhere: a status shown as it is.)
    const bytes_t good = member_data(++sequence, LOBBY_IN_SESSION, 0, 9);
    sm_hooks.sm_hook_member_data(2, good.data(), uint32_t(good.size()));
    svc_lobby_member_t view;
    ASSERT_TRUE(svc_table.lobby_get_member(&view, 2));
    EXPECT_EQ(view.status, LOBBY_IN_SESSION);
    EXPECT_EQ(view.wins, 9);
    EXPECT_EQ(view.kind_data[0], 9);
}

TEST_F(NetplayLobby, AJoinerTakesWhatTheLeaderPublished) {
    play_to_match(*this);
    for (int i = 0; i < 40; ++i) frame(16);  // the last change goes out within its interval
    ASSERT_FALSE(party.settings.empty());
    // The party keeps the last data and text it was given.
    bytes_t data;
    std::string text;
    for (const published_t& p : party.settings) {
        if (!p.data.empty()) data = p.data;
        if (!p.text.empty()) text = p.text;
    }
    const int64_t deadline = netplay_lobby().deadline;
    const std::vector<uint32_t> order = queue();
    const uint8_t places[2] = {netplay_lobby().places[0], netplay_lobby().places[1]};
    sm_hooks.sm_hook_party_left();
    ASSERT_EQ(svc_table.lobby_get_state(), LOBBY_IDLE);

    // Another program of the party: member 2 is local there, member 0 leads.
    party.members[0].local = false;
    party.members[2].local = true;
    svc_table.lobby_join_alt("ABCD");
    sm_hooks.sm_hook_settings_changed(data.data(), uint32_t(data.size()), text.c_str(), uint32_t(text.size()));
    sm_hooks.sm_hook_party_joined();
    EXPECT_EQ(svc_table.lobby_get_state(), LOBBY_IN_AS_JOINER);
    EXPECT_EQ(phase(), LOBBY_PHASE_MATCH);
    EXPECT_EQ(queue(), order);
    EXPECT_EQ(netplay_lobby().deadline, deadline);
    EXPECT_EQ(netplay_lobby().places[0], places[0]);
    EXPECT_EQ(netplay_lobby().places[1], places[1]);
    EXPECT_STREQ(svc_table.lobby_get_code(), "ABCD");
    EXPECT_STREQ(netplay_lobby().info_block.leader_name, "Player 0");
    uint8_t flags[3];
    svc_table.lobby_get_flags(flags);
    EXPECT_EQ(bytes_t(flags, flags + 3), (bytes_t{90, 15, 2}));
    // The settings' echo of its own send is not taken twice.
    sm_hooks.sm_hook_settings_changed(data.data(), uint32_t(data.size()), text.c_str(), uint32_t(text.size()));
    EXPECT_EQ(netplay_lobby().settings.rejected, 0);
}

}  // namespace

namespace {

TEST_F(NetplayLobby, AMemberWhoLeavesShiftsTheQueueAndEndsAPairItWasIn) {
    struct row_t {
        const char* what;
        uint32_t leaves;              // party index
        std::vector<uint32_t> queue;  // after
        int32_t phase;                // after
    } rows[] = {
        {"a waiting member", 2, {0, 1, 3}, LOBBY_PHASE_COUNTDOWN},
        {"a called player", 1, {0, 2, 3}, LOBBY_PHASE_IDLE},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_lobby_reset();
        sequences.assign(8, 0);
        enter_as_leader(4);
        ASSERT_TRUE(until_phase(LOBBY_PHASE_COUNTDOWN));
        party.settings.clear();
        sm_hooks.sm_hook_member_removed(r.leaves, 2);
        EXPECT_EQ(queue(), r.queue);
        EXPECT_EQ(phase(), r.phase);
        uint16_t packed = 0;
        svc_table.lobby_get_capacity(&packed);
        EXPECT_EQ(packed >> 8, 3) << "the member count";
        // The leader publishes the new queue within the settings' interval.
        for (int i = 0; i < 40; ++i) frame(16);
        ASSERT_FALSE(party.settings.empty());
        std::vector<std::string> ids;
        for (uint32_t i : r.queue) ids.push_back("user-" + std::to_string(i));
        EXPECT_EQ(read_settings(party.settings.back().data).ids, ids);
    }
    // The record is free again: the next member to arrive takes it.
    party.members.push_back({"user-9", "Player 9", "plat-9", false, false});
    sm_hooks.sm_hook_member_added(4);
    EXPECT_EQ(queue(), (std::vector<uint32_t>{0, 2, 3, 4}));
    EXPECT_EQ(status_of(4), LOBBY_ARRIVED);
}

TEST_F(NetplayLobby, TheBrowserSearchesWithTheFilterAndReadsEachFoundDescription) {
    static std::string filter;
    static std::string indexed;
    svc_table.party_list_search = [](const svc_party_filter_t* f) { filter = reinterpret_cast<const char*>(f); };
    svc_table.party_list_get = [](svc_party_list_entry_t* out, int32_t* number) {
        if (!out) {
            *number = 1;
            return true;
        }
        if (*number != 0) return false;
        *out = {"party-1", "party", "", indexed.c_str(), indexed.size(), "", 0};
        return true;
    };
    svc_lobby_filter_t f;
    std::memset(&f, 0, sizeof f);
    f.info.capacity = 6;
    svc_table.lobby_list_request(&f);
    uint64_t length = 0;
    EXPECT_EQ(filter, lobby_body_filter(&f, &length)) << "the search takes the lobby's filter text";

    svc_lobby_info_t info;
    std::memset(&info, 0, sizeof info);
    std::strcpy(info.code, "QX7");
    std::strcpy(info.leader_name, "Host");
    info.capacity = 6;
    info.member_count = 2;
    const char* text = lobby_body_describe(&info, &length, 9);
    indexed.assign(text, length);
    int32_t count = 0;
    ASSERT_TRUE(svc_table.lobby_list_entry(nullptr, &count));
    EXPECT_EQ(count, 1);
    svc_lobby_entry_t entry;
    std::memset(&entry, 0xab, sizeof entry);
    int32_t number = 0;
    ASSERT_TRUE(svc_table.lobby_list_entry(&entry, &number));
    EXPECT_STREQ(entry.party.id, "party-1");
    EXPECT_STREQ(entry.info.code, "QX7");
    EXPECT_STREQ(entry.info.leader_name, "Host");
    EXPECT_EQ(entry.info.member_count, 2);
    EXPECT_EQ(entry.info.full, 0) << "fields start from zero, not from the caller's bytes";
    number = 1;
    EXPECT_FALSE(svc_table.lobby_list_entry(&entry, &number));
    // Joining the found party passes its id record.
    party.calls.clear();
    number = 0;
    svc_table.lobby_list_entry(&entry, &number);
    svc_table.lobby_join(&entry);
    EXPECT_EQ(party.calls, std::vector<std::string>{"join party-1"});
    EXPECT_EQ(svc_table.lobby_get_state(), LOBBY_JOINING);
}

}  // namespace
