// The online adapters of slots 9 to 68 through the installed table: what they answer without the
// layer, how they map the layer's values, and the records they copy out of the layer's records.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/netplay_service.h"
#include "netplay/svc.h"
#include "netplay/svc_adapters.h"
#include "online/app.h"
#include "online/leaderboards.h"
#include "online/metrics.h"
#include "online/online.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/session.h"

namespace {

// Log lines gathered since the last clear. capture has no context argument, so it reaches them
// through this file-scope vector. The tests clear it right before the calls they judge, because
// whole vectors are compared and a line left from an earlier step would fail the comparison.
std::vector<std::string> logged;

// Stands in for the layer's log function while a test runs. It formats the arguments into a fixed
// buffer, so a line longer than 511 characters is cut rather than overrun, and stores the text
// without adding a line break.
void capture(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    logged.emplace_back(text);
}

// Compares the raw bytes of the record, so pointers must be null and padding counts too. The
// callers fill the record with 0xff first, which means a copier that returns false without
// clearing its output, or that clears only some fields, is caught here. It suits only plain
// records that can be compared as bytes.
template <class T>
bool all_zero(const T& record) {
    static const T zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

// The installed table over a fresh layer (or none), the layer's log captured.
struct SvcAdapters : testing::Test {
    // The order matters. The table goes back to its defaults before the install fills it, and the
    // capture hook is in place before the old layer is destroyed. The log is cleared last, so
    // anything the destroy writes is not counted against the test. No layer exists when the test
    // body starts; a test that needs one calls sm_app_create itself.
    void SetUp() override {
        svc_reset_defaults();
        svc_install();
        sm_hooks = sm_hooks_defaults();
        sm_hooks.sm_log_hook = capture;
        sm_app_destroy();
        logged.clear();
    }
    // The layer goes first, while the capture hook is still set, and only then do the hooks and
    // the table return to their defaults, so later tests in the same process do not inherit this
    // fixture's state.
    void TearDown() override {
        sm_app_destroy();
        sm_hooks = sm_hooks_defaults();
        svc_reset_defaults();
    }
};

// Checks the slots by address. The single slots are compared one by one and the adapter range as a
// block; then one slot is emptied to see whether a second install would fill it again.
TEST_F(SvcAdapters, InstallFillsTheStartAndAdapterSlotsOnce) {
    const svc_table_t& t = svc_table;
    EXPECT_EQ(t.start, &svc_start);
    EXPECT_EQ(t.stop, &svc_stop);
    EXPECT_EQ(t.tick, &svc_tick);
    EXPECT_EQ(t.netplay_leave_session, &netplay_leave_session);
    EXPECT_NE(t.party_platform_invite, nullptr);
    // One byte comparison covers the whole adapter block. It holds only while the slots from
    // app_init on lie in svc_table in the same order and with the same types as in
    // svc_adapter_table, so a slot added to or moved in just one of the two breaks it.
    EXPECT_EQ(std::memcmp(&t.app_init, &svc_adapter_table, sizeof svc_adapter_table), 0);
    // Slots 69 to 71 keep their defaults.
    EXPECT_TRUE(t.hub_is_busy());
    // An emptied slot makes a repeated install visible: had svc_install copied the table again,
    // the pointer would be back. It is then restored by hand, since the install does not do it.
    svc_table.app_login = nullptr;
    svc_install();
    EXPECT_EQ(svc_table.app_login, nullptr) << "a second install changes nothing";
    svc_table.app_login = svc_adapter_table.app_login;
}

// Before the layer exists every starter logs one "sm_40" and starts nothing; the getters answer
// 0 or false and the copiers false with zero records, without logging.
TEST_F(SvcAdapters, WithoutTheLayer) {
    const svc_party_id_t id = {"p", "t", "pl"};
    const uint8_t bytes[3] = {1, 2, 3};
    // Each entry pairs a call with its slot number, which serves only to label a failure. The
    // calls are std::function because some of them capture id and bytes; both outlive the loop
    // that runs them.
    const struct {
        int slot;
        std::function<void()> call;
    } starters[] = {
        {10, [] { svc_table.app_login(); }},
        {11, [] { EXPECT_FALSE(svc_table.app_is_online()); }},
        {12, [] { svc_table.party_clear_pending(); }},
        {19, [] { EXPECT_EQ(svc_table.app_get_server_clock(), 0); }},
        {22, [] { svc_table.party_create(1, 1, false); }},
        {23, [] { svc_table.party_leave(); }},
        {36, [] { svc_table.session_send_score(3, 1, 1, 0); }},
        {42, [] { svc_table.party_list_search(nullptr); }},
        {44, [] { svc_table.party_create_lobby(3, 8, true); }},
        {45, [&] { svc_table.party_join(&id); }},
        {46, [] { svc_table.party_join_by_id("code"); }},
        {47, [] { svc_table.party_join_pending(); }},
        {48, [] { svc_table.party_leave_lobby(); }},
        {49, [] { svc_table.party_join_game_session(); }},
        {50, [] { svc_table.party_leave_after_game(); }},
        {53, [&] { svc_table.party_set_settings_data(bytes, 3); }},
        {54, [] { svc_table.party_set_settings_text("{}", 2); }},
        {55, [&] { svc_table.party_update_settings(bytes, 3, "{}", 2); }},
        {58, [] { svc_table.party_kick_member("someone"); }},
        {59, [&] { svc_table.party_set_member_data(bytes, 3); }},
        {65, [] { svc_table.leaderboard_query(nullptr, 1); }},
        {66, [] {
             // The 0xff fill shows that the refused call still writes the record: the row count
             // must become 0 and the first row's name null. The local row is an index, so its
             // "none" is -1 and not 0, which would mean the first row.
             svc_leaderboard_t board;
             std::memset(&board, 0xff, sizeof board);
             EXPECT_FALSE(svc_table.leaderboard_get_rows(&board, 0, 0));
             EXPECT_EQ(board.local_row, -1);
             EXPECT_EQ(board.row_count, 0);
             EXPECT_EQ(board.rows[0].display_name, nullptr);
         }},
    };
    // The comparison with a one-element vector fails both when nothing is logged and when a second
    // line follows. The null check on the layer shows that the call did not create one on demand.
    for (const auto& s : starters) {
        logged.clear();
        s.call();
        EXPECT_EQ(logged, std::vector<std::string>{"sm_40"}) << "slot " << s.slot;
        EXPECT_EQ(sm_layer.app, nullptr) << "slot " << s.slot;
    }
    logged.clear();
    // Kind 2 is refused with sm_107 although there is no layer, while kind 3 in the table above
    // gets as far as sm_40. Slot 44 therefore checks the kind before it looks for the layer.
    svc_table.party_create_lobby(2, 8, true);
    EXPECT_EQ(logged, std::vector<std::string>{"sm_107"});

    logged.clear();
    svc_table.app_update(0.016f);
    svc_table.app_logout();
    EXPECT_TRUE(logged.empty()) << "slots 13 and 14 log nothing";
    logged.clear();
    svc_table.party_kick_member("");
    svc_table.party_kick_member(nullptr);
    EXPECT_EQ(logged, (std::vector<std::string>{"sm_40", "sm_40"})) << "the layer is checked before the id";
    logged.clear();
    // Every getter here is widened to int64_t so that bool and integer slots share one table, and
    // plain function pointers suffice because no lambda captures. Slots 11 and 19 also return
    // values, but they log sm_40 and so stand among the starters.
    const struct {
        int slot;
        int64_t (*get)();
    } getters[] = {
        {15, [] { return int64_t(svc_table.app_get_state()); }},
        {16, [] { return int64_t(svc_table.app_is_busy()); }},
        {17, [] { return int64_t(svc_table.app_get_fail_reason()); }},
        {21, [] { return int64_t(svc_table.metric_get_users_count(0)); }},
        {24, [] { return int64_t(svc_table.party_get_match_state()); }},
        {25, [] { return int64_t(svc_table.party_match_is_busy()); }},
        {26, [] { return int64_t(svc_table.party_get_match_fail_code()); }},
        {27, [] { return int64_t(svc_table.party_get_kind()); }},
        {28, [] { return int64_t(svc_table.party_get_create_flag()); }},
        {30, [] { return int64_t(svc_table.session_is_open()); }},
        {32, [] { return int64_t(svc_table.session_get_state()); }},
        {33, [] { return int64_t(svc_table.session_is_busy()); }},
        {34, [] { return int64_t(svc_table.session_get_reset_state()); }},
        {35, [] { return int64_t(svc_table.session_reset_is_busy()); }},
        {38, [] { return int64_t(svc_table.session_get_score_state()); }},
        {39, [] { return int64_t(svc_table.session_score_is_busy()); }},
        {40, [] { return int64_t(svc_table.spectate_get_state()); }},
        {41, [] { return int64_t(svc_table.spectate_get_role()); }},
        {51, [] { return int64_t(svc_table.party_get_mode()); }},
        {52, [] { return int64_t(svc_table.party_get_state()); }},
        {56, [] { return int64_t(svc_table.party_is_busy()); }},
        {57, [] { return int64_t(svc_table.party_get_fail_code()); }},
        {60, [] { return int64_t(svc_table.party_member_is_set(0)); }},
        {64, [] { return int64_t(svc_table.party_has_pending()); }},
    };
    for (const auto& g : getters) EXPECT_EQ(g.get(), 0) << "slot " << g.slot;
    svc_profile_t profile;
    // The three profile copiers share one contract: false and a fully zeroed record. The record is
    // refilled with 0xff in each round, otherwise the zeros of the slot before would hide one that
    // writes nothing.
    for (int slot : {20, 67, 68}) {
        std::memset(&profile, 0xff, sizeof profile);
        const bool got = slot == 20 ? svc_table.app_get_local_profile(&profile)
                       : slot == 67 ? svc_table.session_get_player_profile(&profile, 1)
                                    : svc_table.session_get_opponent_profile(&profile);
        EXPECT_FALSE(got) << "slot " << slot;
        EXPECT_TRUE(all_zero(profile)) << "slot " << slot;
    }
    svc_member_t member;
    int32_t number = 0;
    std::memset(&member, 0xff, sizeof member);
    EXPECT_FALSE(svc_table.party_get_member(&member, &number));
    EXPECT_TRUE(all_zero(member));
    std::memset(&member, 0xff, sizeof member);
    EXPECT_FALSE(svc_table.party_find_member(&member, "u"));
    EXPECT_TRUE(all_zero(member));
    svc_party_list_entry_t entry;
    std::memset(&entry, 0xff, sizeof entry);
    EXPECT_FALSE(svc_table.party_list_get(&entry, &number));
    EXPECT_TRUE(all_zero(entry));
    // With a null record these two slots are count queries: the number is then an output, not an
    // index. Starting from 7 shows that a refused query sets it to 0 instead of leaving the
    // caller's old value.
    number = 7;
    EXPECT_FALSE(svc_table.party_list_get(nullptr, &number));
    EXPECT_EQ(number, 0);
    number = 7;
    EXPECT_FALSE(svc_table.party_get_member(nullptr, &number));
    EXPECT_EQ(number, 0);
    // The message is evaluated only when the check fails, and then the vector has an element, so
    // front() is not called on an empty one.
    EXPECT_TRUE(logged.empty()) << logged.front();
}

// State getters keep 0..N-1 and answer N for anything else; the busy tests answer true unless
// the mapped value is idle.
TEST_F(SvcAdapters, StateGettersAndBusyTests) {
    // Creating the layer may log, so the log is cleared after it. The references below point into
    // the layer's own objects; they let the test set states directly, without a request being run,
    // and are valid until TearDown destroys the layer.
    sm_app_create(nullptr);
    logged.clear();
    sm_app_t& app = *sm_layer.app;
    sm_party_t& party = *sm_layer.party;
    sm_session_t& session = *sm_layer.session;
    // Each entry holds the layer field to write, the number N of values the game knows, and the
    // slot that reads the field back.
    const struct {
        int slot;
        int32_t* field;
        int32_t n;
        int64_t (*get)();
    } getters[] = {
        {15, &app.connect_req.value.state, 10, [] { return int64_t(svc_table.app_get_state()); }},
        {24, &party.match_req.value.state, 7, [] { return int64_t(svc_table.party_get_match_state()); }},
        {27, &party.kind, 5, [] { return int64_t(svc_table.party_get_kind()); }},
        {28, &party.create_flag, 3, [] { return int64_t(svc_table.party_get_create_flag()); }},
        {32, &session.session_req.value.state, 10, [] { return int64_t(svc_table.session_get_state()); }},
        {34, &session.reset_req.value.state, 4, [] { return int64_t(svc_table.session_get_reset_state()); }},
        {38, &session.score_req.value.state, 4, [] { return int64_t(svc_table.session_get_score_state()); }},
        {51, &party.mode, 4, [] { return int64_t(svc_table.party_get_mode()); }},
        {52, &party.party_req.value.state, 8, [] { return int64_t(svc_table.party_get_state()); }},
        {57, &party.party_req.value.fail_code, 10, [] { return int64_t(svc_table.party_get_fail_code()); }},
    };
    for (const auto& g : getters)
        for (int32_t value : {-1, 0, 1, g.n - 1, g.n, g.n + 1, 1000}) {
            *g.field = value;
            // An unknown value on either side becomes N; it is not clamped to the nearest known
            // one. For slot 28 with N = 3, the values 0, 1 and 2 come back unchanged, while -1, 3,
            // 4 and 1000 all give 3.
            EXPECT_EQ(g.get(), value >= 0 && value < g.n ? value : g.n) << "slot " << g.slot << " value " << value;
        }
    const struct {
        int slot;
        int32_t* field;
        std::vector<int32_t> busy;  // the mapped values that answer true
        bool (*get)();
    } busy[] = {
        {16, &app.connect_req.value.state, {2, 3, 4, 5, 6, 7, 8}, [] { return svc_table.app_is_busy(); }},
        {25, &party.match_req.value.state, {1, 3, 4, 5, 6}, [] { return svc_table.party_match_is_busy(); }},
        {33, &session.session_req.value.state, {2, 3, 5, 6, 8, 9}, [] { return svc_table.session_is_busy(); }},
        {35, &session.reset_req.value.state, {1}, [] { return svc_table.session_reset_is_busy(); }},
        {39, &session.score_req.value.state, {1}, [] { return svc_table.session_score_is_busy(); }},
        {56, &party.party_req.value.state, {2, 3, 4, 5}, [] { return svc_table.party_is_busy(); }},
    };
    // The range runs past both ends of the known states. Unknown values must read as not busy: for
    // slot 25, 7 and 12 map to 7, which is not in its list. All listed values are below their
    // slot's N, so comparing the raw value with the list gives the same answer as comparing the
    // mapped one.
    for (const auto& b : busy)
        for (int32_t value = -2; value <= 12; ++value) {
            *b.field = value;
            bool expected = false;
            for (int32_t v : b.busy) expected = expected || v == value;
            EXPECT_EQ(b.get(), expected) << "slot " << b.slot << " value " << value;
        }
    // Slot 15 with a layer state of 11 answers 10, and slot 16 then answers false.
    app.connect_req.value.state = 11;
    EXPECT_EQ(svc_table.app_get_state(), 10);
    EXPECT_FALSE(svc_table.app_is_busy());

    // Slots 17 and 26: 0 and 1 kept, anything else 2.
    for (int32_t value : {-1, 0, 1, 2, 3, 99}) {
        const int32_t expected = value == 0 || value == 1 ? value : 2;
        app.connect_req.value.fail_reason = value;
        party.match_req.value.fail_code = value;
        EXPECT_EQ(svc_table.app_get_fail_reason(), expected) << value;
        EXPECT_EQ(svc_table.party_get_match_fail_code(), expected) << value;
    }
    // Slots 40 and 41 read the session's spectate object.
    session.spectate = std::make_shared<sm_spectate_t>();
    // One value is written to both fields, though their ranges differ. 2 is kept by both, 6 is the
    // last known state but already an unknown role and reads 3, and -1, 7 and 9 are unknown to
    // both, reading 7 and 3.
    for (int32_t value : {-1, 0, 2, 6, 7, 9}) {
        session.spectate->spectate_req.value.state = value;
        session.spectate->role = value;
        EXPECT_EQ(svc_table.spectate_get_state(), value >= 0 && value < 7 ? value : 7) << value;
        EXPECT_EQ(svc_table.spectate_get_role(), value >= 0 && value < 3 ? value : 3) << value;
    }
    EXPECT_TRUE(logged.empty());
}

// Needs no layer and no table, so it runs without the fixture. Kinds 0 to 5 are kept and anything
// else, such as -1 or 9, becomes 6.
TEST(SvcMapResult, PlatformKinds) {
    for (int32_t kind = -3; kind <= 9; ++kind) EXPECT_EQ(svc_map_result(kind), kind >= 0 && kind <= 5 ? kind : 6) << kind;
}

// Gives each stat word its own value, so an adapter that reads the wrong word fails. With base 10
// the rating is 13, the change 16 and the level 20. The callers choose bases whose 24 words do not
// overlap within a test, so reading the wrong player's record shows as well.
sm_profile_t sample_profile(const std::string& id, int32_t base) {
    sm_profile_t profile;
    for (int w = 0; w < 24; ++w) profile.stats[w] = base + w;
    profile.user_id = id;
    profile.display_name = "name of " + id;
    profile.platform_kind = 3;
    profile.platform_user = "pu-" + id;
    return profile;
}

// The game's profile from the layer's words: rating word 3, change word 6, level word 10.
void expect_profile(const svc_profile_t& got, const sm_profile_t& from) {
    // This compares addresses, not characters: the game's record borrows the layer's text and owns
    // no copy. The caller must therefore pass the layer's own profile as from, since an equal copy
    // would fail, and the pointer is good only while that string is left unchanged.
    EXPECT_EQ(got.name, from.display_name.c_str());
    EXPECT_EQ(got.rating, from.stats[3]);
    EXPECT_EQ(got.rating_change, from.stats[6]);
    EXPECT_EQ(got.level, from.stats[10]);
    EXPECT_EQ(got.platform_kind, svc_map_result(from.platform_kind));
}

// The argument mappers: users-count kinds, leaderboard boards, session places.
TEST_F(SvcAdapters, ArgumentMappers) {
    sm_app_create(nullptr);
    // Each count names its entry, so the answer tells which one was read. Unlike the state
    // getters, an unknown kind falls back to entry 0: both 5 and -1 give 100.
    for (int kind = 0; kind < 5; ++kind) sm_layer.metrics->entries[kind].request.value.count = 100 + kind;
    const int32_t kinds[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {99, 0}};
    for (const auto& k : kinds) EXPECT_EQ(svc_table.metric_get_users_count(k[0]), 100 + k[1]) << k[0];

    // Slot 66 reads board 1 or 2 as asked and board 0 for anything else.
    for (int board = 0; board < 3; ++board) {
        // The positions 10, 20 and 30 identify the boards in the same way, so asking for board 3
        // must return position 10.
        sm_leaderboard_req_t& request = *sm_layer.leaderboards[board];
        request.entries.resize(1);
        request.entries[0].position = 10 * (board + 1);
        request.count = 1;
    }
    const int32_t boards[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}};
    svc_leaderboard_t rows;
    for (const auto& b : boards) {
        ASSERT_TRUE(svc_table.leaderboard_get_rows(&rows, 77, b[0])) << b[0];
        EXPECT_EQ(rows.rows[0].position, 10 * (b[1] + 1)) << b[0];
    }
    // Slot 65 queries the board of the same mapping, of group 0: with board 1's request gone a
    // query of board 1 is refused for its request (code 42), one of board 0 for the service (32).
    sm_layer.leaderboards[1].reset();
    // Board 1 now lacks both its request and the service, yet logs only sm_42, which shows that
    // the request is checked first. These removals have to follow the row checks above, which
    // still read board 1.
    sm_layer.app->leaderboard.reset();
    for (const auto& b : boards) {
        logged.clear();
        svc_table.leaderboard_query(nullptr, b[0]);
        EXPECT_EQ(logged, std::vector<std::string>{b[1] == 1 ? "sm_42" : "sm_32"}) << b[0];
    }

    // Slot 67: place 1 kept, anything else place 0.
    sm_session_t& session = *sm_layer.session;
    // The words run from 10 to 33 for place 0 and from 50 to 73 for place 1, so a profile taken
    // from the wrong place cannot pass.
    session.players[0].profile = sample_profile("zero", 10);
    session.players[1].profile = sample_profile("one", 50);
    svc_profile_t profile;
    const int32_t places[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 0}, {7, 0}};
    for (const auto& p : places) {
        ASSERT_TRUE(svc_table.session_get_player_profile(&profile, p[0])) << p[0];
        expect_profile(profile, session.players[p[1]].profile);
    }
    // Slot 68: the record that is not the local player's; none before a game was found.
    session.local_slot = 0;
    ASSERT_TRUE(svc_table.session_get_opponent_profile(&profile));
    expect_profile(profile, session.players[1].profile);
    session.local_slot = -1;
    std::memset(&profile, 0xff, sizeof profile);
    EXPECT_FALSE(svc_table.session_get_opponent_profile(&profile));
    EXPECT_TRUE(all_zero(profile));

    // With the layer, a kick without an id does nothing and logs nothing.
    logged.clear();
    svc_table.party_kick_member("");
    svc_table.party_kick_member(nullptr);
    EXPECT_TRUE(logged.empty());

    // Slot 44: kinds outside 1..4 become 0, which is no lobby kind.
    for (int32_t kind : {-1, 0, 2, 5, 7}) {
        // Kind 2 lies inside 1..4 and passes the mapper unchanged, yet it ends in the same refusal
        // as the others. The lobby check behind the mapper thus turns down 2 as well as 0.
        logged.clear();
        svc_table.party_create_lobby(kind, 8, false);
        EXPECT_EQ(logged, std::vector<std::string>{"sm_107"}) << kind;
    }
}

// The copiers: every field against the layer's record, the texts pointing into it.
TEST_F(SvcAdapters, CopiersFieldByField) {
    sm_app_create(nullptr);
    logged.clear();
    sm_app_t& app = *sm_layer.app;
    app.profiles_req->entries = {sample_profile("me", 1)};
    app.profiles_req->entries[0].platform_kind = 9;  // unknown to the game: none
    app.profiles_req->count = 1;
    svc_profile_t profile;
    ASSERT_TRUE(svc_table.app_get_local_profile(&profile));
    expect_profile(profile, app.profiles_req->entries[0]);
    EXPECT_EQ(profile.platform_kind, 6);

    sm_party_t& party = *sm_layer.party;
    // Three records, of which the middle one stays empty and plays the free place. Used places
    // need not be adjacent, so an index is a position in this array and not the rank among the
    // present members.
    party.members.resize(3);
    party.members[0] = {"alice", "sess-a", sample_profile("alice", 200), 1, 0, 1, 1};
    party.members[2] = {"bob", "sess-b", {}, 0, 7, 0, 1};  // profile not arrived
    int32_t number = 0;
    svc_member_t member;
    // A null record asks for the count, which is the size of the array and not the number of
    // people: 3 here with two members present. A caller that walks the indices has to expect free
    // places among them.
    EXPECT_TRUE(svc_table.party_get_member(nullptr, &number));
    EXPECT_EQ(number, 3) << "free records count";
    number = 0;
    ASSERT_TRUE(svc_table.party_get_member(&member, &number));
    expect_profile(member.profile, party.members[0].profile);
    EXPECT_EQ(member.user_id, party.members[0].user_id.c_str());
    EXPECT_EQ(member.session_id, party.members[0].session_id.c_str());
    EXPECT_EQ(member.index, 0);
    EXPECT_EQ(member.leader, 1);
    EXPECT_EQ(member.ready, 0);
    EXPECT_EQ(member.local, 1);
    number = 1;  // a free record
    std::memset(&member, 0xff, sizeof member);
    EXPECT_FALSE(svc_table.party_get_member(&member, &number));
    EXPECT_TRUE(all_zero(member));
    number = 2;
    // False does not mean an empty record here. The member exists and its ids, index and flags are
    // filled in, but its profile has not arrived, so only that part is zero. A free place also
    // returns false, but with the whole record zero.
    EXPECT_FALSE(svc_table.party_get_member(&member, &number));
    EXPECT_EQ(member.user_id, party.members[2].user_id.c_str());
    EXPECT_EQ(member.index, 2);
    EXPECT_EQ(member.ready, 1) << "a non-zero flag reads 1";
    EXPECT_TRUE(all_zero(member.profile));
    number = -1;
    EXPECT_FALSE(svc_table.party_get_member(&member, &number));
    ASSERT_TRUE(svc_table.party_find_member(&member, "alice"));
    EXPECT_EQ(member.index, 0);
    EXPECT_FALSE(svc_table.party_find_member(&member, "ali")) << "a prefix is no match";

    sm_party_list_t& list = *sm_layer.party_list;
    list.request.entries = {{"id-0", "type", "plat", "{\"c\":1}", "{\"indexed\":true}"},
                            {"id-1", "type", "plat", "null", "null"}};
    // The count, not the size of the vector, bounds what may be read. Two entries are stored but
    // only index 0 is valid, so the loop below expects index 1 to be refused like -1.
    list.request.count = 1;  // the second is left from an earlier, longer result
    number = 9;
    EXPECT_TRUE(svc_table.party_list_get(nullptr, &number));
    EXPECT_EQ(number, 1);
    svc_party_list_entry_t entry;
    number = 0;
    ASSERT_TRUE(svc_table.party_list_get(&entry, &number));
    // Has to be a reference to the layer's entry: the checks below compare text addresses, and a
    // copy would hold its strings elsewhere. The lengths come from the string sizes and leave out
    // the terminator.
    const sm_party_list_entry_t& found = list.request.entries[0];
    EXPECT_EQ(entry.id, found.id.c_str());
    EXPECT_EQ(entry.type, found.type.c_str());
    EXPECT_EQ(entry.platform, found.platform.c_str());
    EXPECT_EQ(entry.indexed_data, found.indexed_data.c_str());
    EXPECT_EQ(entry.indexed_data_len, found.indexed_data.size());
    EXPECT_EQ(entry.custom_data, found.custom_data.c_str());
    EXPECT_EQ(entry.custom_data_len, found.custom_data.size());
    for (int32_t past : {1, -1}) {
        number = past;
        std::memset(&entry, 0xff, sizeof entry);
        EXPECT_FALSE(svc_table.party_list_get(&entry, &number)) << past;
        EXPECT_TRUE(all_zero(entry)) << past;
    }
    // Starting the request again makes the earlier result unreadable at once, although nothing has
    // removed its entries here. Both the read of index 0 and the count query now return false.
    list.request.begin();  // a search runs: nothing to read
    number = 0;
    EXPECT_FALSE(svc_table.party_list_get(&entry, &number));
    EXPECT_FALSE(svc_table.party_list_get(nullptr, &number));
    EXPECT_EQ(number, 0);

    sm_leaderboard_req_t& board = *sm_layer.leaderboards[2];
    // The local row is found by user id. The loop below creates u-0, u-1 and u-2, so the expected
    // index is 1, the place within the returned rows and not the position 41 shown on the board.
    app.local_user_id = "u-1";
    for (int i = 0; i < 3; ++i) {
        sm_leaderboard_t row;
        row.position = 40 + i;
        row.rating = 1500 - i;
        row.user_id = "u-" + std::to_string(i);
        row.display_name = "player " + std::to_string(i);
        // Rows 0 and 1 keep their kinds 0 and 1, while 12 is unknown to the game and must come out
        // as 6.
        row.platform_kind = i == 2 ? 12 : i;
        row.platform_user = "pu-" + std::to_string(i);
        board.entries.push_back(row);
    }
    board.count = 3;
    svc_leaderboard_t rows;
    ASSERT_TRUE(svc_table.leaderboard_get_rows(&rows, 0, 2));
    EXPECT_EQ(rows.row_count, 3);
    EXPECT_EQ(rows.local_row, 1);
    ASSERT_NE(rows.empty_text, nullptr);
    EXPECT_STREQ(rows.empty_text, "");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.rows[i].position, board.entries[i].position);
        EXPECT_EQ(rows.rows[i].rating, board.entries[i].rating);
        EXPECT_EQ(rows.rows[i].user_id, board.entries[i].user_id.c_str());
        EXPECT_EQ(rows.rows[i].display_name, board.entries[i].display_name.c_str());
        EXPECT_EQ(rows.rows[i].platform_kind, svc_map_result(board.entries[i].platform_kind));
        EXPECT_EQ(rows.rows[i].platform_user, board.entries[i].platform_user.c_str());
    }
    // Rows past the count must be cleared too. With three rows filled, index 3 is the first unused
    // one, and its text pointers have to be null rather than left over.
    EXPECT_TRUE(all_zero(rows.rows[3]));
    EXPECT_TRUE(logged.empty());
}

}  // namespace
