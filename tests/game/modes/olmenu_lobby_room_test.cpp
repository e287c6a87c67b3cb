// The lobby room and the lobby tables.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "engine/content_keys_interface.h"
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// Checks the lobby room screen by running whole game ticks against a scripted service. The fixture
// puts the local player as leader into a six-place lobby with three members; a test changes the
// fake lobby or a slot's answer, ticks, and then reads the room's data, the open popup or the log
// of service calls. A change made before at_room is there when the room first fills its rows,
// while a later one needs a tick before it shows. The last test needs no screen and checks the
// plain status, phase, wins and time functions.
class LobbyRoom : public Lobby {
protected:
    void SetUp() override {
        Lobby::SetUp();
        fake_svc::fake.lobby.state = 5;
        fake_svc::fake.lobby.capacity = 6;
        fake_svc::add_lobby_member("leader", 2, 3).leader = true;
        fake_svc::add_lobby_member("second", 2, 1000);
        fake_svc::add_lobby_member("third", 2, 998);
        fake_svc::fake.lobby.self = 0;
        fake_svc::fake.code = "482913";
    }
    // Names a position in the fake's list, not a person. After an erase or a swap the same index
    // gives another member, so a test that reorders the list must work with the new positions.
    fake_svc::lobby_member_t& member(int i) { return fake_svc::fake.lobby.members[size_t(i)]; }
};

TEST_F(LobbyRoom, RowsShowMembersWinsAndEmptyPlaces) {
    member(2).has_party_record = false;
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_STREQ(d->code, "482913");
    EXPECT_EQ(d->members, 3);
    EXPECT_STREQ(d->rows[0].name_text, "leader");
    EXPECT_STREQ(d->rows[1].wins_text, "999+") << "1000 wins";
    EXPECT_STREQ(d->rows[2].wins_text, "998");
    // Kind 2 is a member with its party record, 1 a member without it, 0 an empty place and -1 a
    // row beyond the capacity. Three members in six places give 2, 2, 1, then three zeros, then
    // two rows of -1.
    const int32_t kinds[8] = {2, 2, 1, 0, 0, 0, -1, -1};
    for (int32_t r = 0; r < 8; ++r) EXPECT_EQ(d->rows[r].kind, kinds[r]) << r;
    EXPECT_TRUE(layer_shows(loc_get(0xa8804aca))) << "status 2's text";
    EXPECT_TRUE(layer_shows("Time limit 90"));
}

TEST_F(LobbyRoom, MemberNamesAreCutAndKeptLiterally) {
    // One name is longer than the limit, one is made of format directives, one ends inside a UTF-8
    // sequence and one has three-byte and four-byte characters. The first must be cut to 127
    // bytes; the others must reach the row byte for byte.
    const std::string names[4] = {std::string(200, 'n'), "%s%n%x%s", "bad\xe5",
                                  "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"};
    for (int i = 0; i < 3; ++i) member(i).name = names[i];
    fake_svc::add_lobby_member(names[3], 2);
    member(1).user_id = std::string(300, 'u');
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_EQ(std::strlen(d->rows[0].name_text), 127u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(d->rows[i].name_text, names[i]) << i;
    EXPECT_FALSE(d->rows[1].removable) << "a user id longer than 127 bytes is not cut into another's";
    EXPECT_TRUE(d->rows[2].removable);
}

TEST_F(LobbyRoom, CapacityTwelveShowsEightRowsAndUnknownCodesShowNothing) {
    fake_svc::fake.lobby.capacity = 12;
    // The fixture holds three members already, so the loop runs from 3 to 11 and fills the twelve
    // places. The room must stop at eight both in what it shows and in the indices it asks the
    // service for.
    for (int i = 3; i < 12; ++i) fake_svc::add_lobby_member("m" + std::to_string(i), 2);
    member(1).view.status = 11;
    fake_svc::set(SLOT_PHASE, 9);
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_EQ(d->members, 8);
    for (const auto& c : fake_svc::calls_of(SLOT_LOBBY_MEMBER)) EXPECT_LT(c.args[1], 8) << "slot 87 index";
    EXPECT_TRUE(d->rows[1].status->flags & SPR_HIDDEN) << "status 11 shows nothing";
    EXPECT_FALSE(d->rows[0].status->flags & SPR_HIDDEN);
    EXPECT_STREQ(d->phase->text, "") << "phase code 9 shows nothing";
    fake_svc::set(SLOT_PHASE, 0);
    tick();
    EXPECT_STREQ(d->phase->text, loc_get(0x5089b820));
}

TEST_F(LobbyRoom, CountdownTextAndCuesForACalledPlayer) {
    std::vector<int32_t> cues;
    // ui_menu_cue is a plain function pointer, so the recorder cannot capture the vector and
    // reaches it through this static pointer.
    static std::vector<int32_t>* heard = nullptr;
    heard = &cues;
    auto* saved = ui_menu_cue;
    ui_menu_cue = [](int32_t cue) { heard->push_back(cue); };
    member(0).view.status = 3;
    at_room();
    fake_svc::set(SLOT_PHASE, 1);
    // Every second value is held for 60 ticks, yet the expected list has a single 308 for each
    // value from 5 to 0. So 7 and 6 are silent, and a value that stays the same gives no second
    // cue.
    for (int32_t s = 7; s >= 0; --s) {
        fake_svc::set(SLOT_SECONDS, s);
        ticks(60);
    }
    // Put back before the checks, because the recorder writes into a local vector that is gone
    // once the test returns, and a failed ASSERT returns early.
    ui_menu_cue = saved;
    const std::vector<int32_t> want = {295, 308, 308, 308, 308, 308, 308};
    std::vector<int32_t> got;
    for (int32_t c : cues)
        if (c == 295 || c == 308) got.push_back(c);
    EXPECT_EQ(got, want) << "called up once, then 5, 4, 3, 2, 1 and 0 seconds";
    EXPECT_STREQ(room()->phase_text, "Starting in 0");
    // Confirm: the ready notice.
    press(OK);
    const auto notices = fake_svc::calls_of(SLOT_LOBBY_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].args[0], 4);
}

// When a countdown ends with no pair, the rows of the called members who were not ready say that
// they missed the turn until the next countdown ends; a pair ended by a member leaving marks nobody.
TEST_F(LobbyRoom, ACalledPairThatLostItsTurnIsMarkedUntilTheNextCountdownEnds) {
    const auto status_text = [&](int32_t r) { return std::string(room()->rows[r].status->text); };
    const std::string missed = loc_get(TXT_OL_STATUS_MISSED), waiting = loc_get(TXT_OL_STATUS_2);
    at_room();
    fake_svc::set(SLOT_PHASE, 1);
    // Status 3 is a called member who has not confirmed and 4 is one who has. When the phase falls
    // to 0 and both return to 2, row 0 comes from 3 and is marked, while row 1 comes from 4 and is
    // not.
    member(0).view.status = 3;
    member(1).view.status = 4;
    ticks(30);
    EXPECT_EQ(status_text(0), loc_get(TXT_OL_STATUS_3));
    // The turn is over: the leader ready (it stays in front), "second" not.
    fake_svc::set(SLOT_PHASE, 0);
    member(0).view.status = 2;
    member(1).view.status = 2;
    tick();
    EXPECT_EQ(status_text(0), missed) << "the local member is told too";
    EXPECT_EQ(status_text(1), waiting) << "it was ready";
    EXPECT_EQ(status_text(2), waiting);
    // The next pair is called: the marks stay while it counts down, on the rows of the same members.
    fake_svc::set(SLOT_PHASE, 1);
    member(1).view.status = 3;
    member(2).view.status = 3;
    // The swap puts the marked leader at index 2 and "third" at index 0, so a mark kept by row
    // number would now show on another member.
    std::swap(fake_svc::fake.lobby.members[0], fake_svc::fake.lobby.members[2]);
    ticks(30);
    EXPECT_EQ(status_text(2), missed) << "found by user id in its new row";
    // That pair is taken off because "second" leaves: nobody is marked.
    fake_svc::fake.lobby.members.erase(fake_svc::fake.lobby.members.begin() + 1);
    fake_svc::set(SLOT_PHASE, 0);
    // After the erase the list is "third", then the leader. The end of this countdown takes the
    // leader's mark away, and "third" gets none although it goes from 3 to 2, because its partner
    // has left the list.
    member(0).view.status = 2;
    tick();
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(status_text(r), waiting) << r;
}

TEST_F(LobbyRoom, LeaderRemovesOthersButNotItselfAndNonLeadersRemoveNobody) {
    at_room();
    olmenu_lobby_room_t* d = room();
    EXPECT_FALSE(d->rows[0].removable) << "the leader itself";
    EXPECT_TRUE(d->rows[1].removable);
    // The cursor starts outside the member rows: the first press leads to row 0 and the second to
    // row 1.
    press(DOWN);
    press(ACTION8);  // on the leader's own row: nothing
    EXPECT_FALSE(popup_open());
    press(DOWN);
    press(ACTION8);
    ASSERT_TRUE(popup_shows(0x8ec41ceb));
    ticks(20);
    press(DOWN);  // "yes"
    press(OK);
    const auto kicks = fake_svc::calls_of(SLOT_KICK);
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].text, "user-1");
    fake_svc::fake.lobby.self = 1;
    member(0).leader = false;
    tick();
    for (int32_t r = 0; r < 3; ++r) EXPECT_FALSE(room()->rows[r].removable) << r;
}

// The rows are refilled while the removal question is open: a member who leaves meanwhile is
// not replaced by the one who moves up into its row.
TEST_F(LobbyRoom, RemovalNamesTheMemberAskedAboutWhateverRowItMovesTo) {
    // The sign of leaves picks the question; it is not an index for the erase, which takes
    // "second" in both rounds. At 1 the question is about "second", so nobody may be removed. At
    // -1 it is about "third", who moves from row 2 to row 1 and must still be removed as user-2.
    struct case_t { const char* what; int32_t leaves; const char* kicked; };
    const case_t cases[] = {
        {"the named member left: nobody", 1, nullptr},
        {"a member above it left: the named member from its new row", -1, "user-2"},
    };
    for (const case_t& c : cases) {
        // Each round starts from a fresh fake without the fixture's members or the last round's
        // calls, so the state, the lobby and its members must be set again before the room opens.
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        fake_svc::fake.lobby.state = 5;
        fake_svc::fake.lobby.capacity = 6;
        fake_svc::add_lobby_member("leader", 2, 3).leader = true;
        fake_svc::add_lobby_member("second", 2, 1);
        fake_svc::add_lobby_member("third", 2, 1);
        fake_svc::add_lobby_member("fourth", 2, 1);
        fake_svc::fake.lobby.self = 0;
        at_room();
        press(DOWN);
        press(DOWN);
        if (c.leaves >= 0) {
            press(ACTION8);  // on "second"
        } else {
            press(DOWN);
            press(ACTION8);  // on "third"
        }
        ASSERT_TRUE(popup_shows(0x8ec41ceb)) << c.what;
        // "second" leaves: the rows below move up one.
        fake_svc::fake.lobby.members.erase(fake_svc::fake.lobby.members.begin() + 1);
        ticks(20);
        press(DOWN);  // "yes"
        press(OK);
        const auto kicks = fake_svc::calls_of(SLOT_KICK);
        if (!c.kicked) {
            EXPECT_TRUE(kicks.empty()) << c.what << ": " << (kicks.empty() ? "" : kicks[0].text);
        } else {
            ASSERT_EQ(kicks.size(), 1u) << c.what;
            EXPECT_EQ(kicks[0].text, c.kicked) << c.what;
        }
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// A row whose member has no party record shows no platform label, not an earlier occupant's.
TEST_F(LobbyRoom, AMemberWithoutItsPartyRecordShowsNoPlatform) {
    at_room();
    ASSERT_NE(room()->rows[1].platform, nullptr);
    ASSERT_NE(room()->rows[1].platform->text, nullptr);
    // The label must hold text first; otherwise the empty label at the end would prove nothing
    // about clearing it.
    EXPECT_STRNE(room()->rows[1].platform->text, "") << "a named member's label";
    member(1).has_party_record = false;
    ticks(2);
    EXPECT_EQ(room()->rows[1].kind, 1) << "a member without party data";
    EXPECT_STREQ(room()->rows[1].platform->text, "");
}

TEST_F(LobbyRoom, LeavingAsksWithTheLobbyNameAndClosingGoesToTheBrowser) {
    // The code must enter the question as data. Used as a format string, "%s" and "%n" would read
    // or write through arguments that were not passed.
    fake_svc::fake.code = "%s%n%x%s";
    at_room();
    press(BACK);
    ASSERT_TRUE(popup_open());
    EXPECT_STREQ(room()->question, "Leave the lobby %s%n%x%s?");
    ticks(20);
    press(OK);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_LEAVE), 1);
    EXPECT_TRUE(reach(&olmenu_lobby_browser_screen, 5)) << "lobby state 2";
}

TEST_F(LobbyRoom, PartyFailureShowsItsTextThenLeaves) {
    at_room();
    fake_svc::set(SLOT_PARTY_STATE, 1);
    fake_svc::set(SLOT_PARTY_FAIL, 4);
    tick();
    EXPECT_TRUE(popup_shows(0x32e29e31));
    ticks(30);
    EXPECT_TRUE(on(&olmenu_lobby_room_screen)) << "waits for the message";
    close_popup();
    EXPECT_TRUE(reach(&olmenu_lobby_browser_screen, 5));
}

TEST_F(LobbyRoom, ReadyConfirmationStartsTheMatchAfterFiveSeconds) {
    at_room();
    fake_svc::set(SLOT_MATCH_READY, 1);
    tick();
    ASSERT_TRUE(popup_open());
    EXPECT_EQ(room()->ready_state, 1);
    EXPECT_TRUE(popup_shows(TXT_OL_WATCH_QUESTION)) << "a waiting member is asked to watch";
    EXPECT_FALSE(popup_shows(TXT_UI_WAITING)) << "not the players' wait for the other player";
    ticks(20);
    press(UI_PAD_ACTION_9);  // cancelled
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(room()->ready_state, 2);
    // 400 ticks are more than the 300 of the five-second countdown, so a dismissed question that
    // still counted would show here. The ready answer has to fall to 0 and rise again before the
    // room asks once more.
    ticks(400);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 0) << "not while dismissed";
    fake_svc::set(SLOT_MATCH_READY, 0);
    tick();
    fake_svc::set(SLOT_MATCH_READY, 1);
    tick();
    ASSERT_TRUE(popup_open()) << "the next time the match is ready";
    ticks(5 * 60 + 2);
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 1);
    ticks(3);
    EXPECT_TRUE(popup_shows(0xc433c115)) << "status still 2 after the start";
    // A watcher back from the pause menu starts dismissed.
    scr_switch_now(&menu_main_screen);
    tick();
    fake_svc::install();
    fake_svc::set(SLOT_STATE, 4);
    fake_svc::set(SLOT_MATCH_READY, 1);
    fake_svc::fake.lobby.capacity = 2;
    match_setup_online_get()->online.watcher_left = 1;
    at_room();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_START), 0);
}

TEST_F(LobbyRoom, AcceptedPlayerGoesThroughTheMatchFlowToCharacterSelect) {
    member(0).view.status = 4;
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_LOCAL_SIDE, 0);
    at_room();
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 0) << "waits for phase 3";
    fake_svc::set(SLOT_PHASE, 3);
    tick();
    const auto creates = fake_svc::calls_of(SLOT_PARTY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 4);
    EXPECT_EQ(creates[0].args[1], 1);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "other");
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set(SLOT_PEERS, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 99);
    EXPECT_TRUE(reach(&menu_char_select_screen, 10));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, 4);
}

TEST_F(LobbyRoom, AfterALobbyMatchTheNoticeLeadsBackToTheRoom) {
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_get()->online.match_kind = 4;
    start(&olmenu_notice_screen);
    ticks(121);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 4));
    ASSERT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), 1);
    EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 9);
}

// The room's tick with eight members, each re-read every tick, against the hub's tick, in one run
// (thread CPU time of game_tick: screen, interface pass and queueing; no GL here). Also the
// layouts a room tick asks for when nothing changed.
TEST_F(LobbyRoom, MeasureRoomTickAgainstTheHubTick) {
    // Thread CPU time leaves out the time in which other threads or processes run, so the ratio
    // between the ticks depends less on the machine's load.
    auto cpu_ns = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    constexpr int kTicks = 3000;
    // The fake's call log is reserved and its pages touched first, so that its growth is not measured.
    fake_svc::fake.calls.resize(size_t(kTicks) * 64);
    auto per_tick = [&](const std::function<void()>& each) {
        fake_svc::fake.calls.clear();
        for (int i = 0; i < 100; ++i) tick();
        const double from = cpu_ns();
        for (int i = 0; i < kTicks; ++i) {
            each();
            tick();
        }
        return (cpu_ns() - from) / kTicks;
    };
    at_hub();
    const double hub = per_tick([] {});
    fake_svc::fake.lobby.capacity = 8;
    for (int i = 3; i < 8; ++i) fake_svc::add_lobby_member("member " + std::to_string(i), 2, i);
    at_room();
    ASSERT_EQ(room()->members, 8);
    int32_t n = 0;
    const double changing = per_tick([&] {
        // The remainder keeps the wins below 900 and so below the 999+ cap, where the text would
        // stop changing. With eight members, one member's number moves by 8 from tick to tick,
        // apart from the wrap.
        for (auto& m : fake_svc::fake.lobby.members) m.view.wins = ++n % 900;
    });
    const font_layout_counts_t before = font_layout_counts();
    const double same = per_tick([] {});
    const font_layout_counts_t after = font_layout_counts();
    std::printf("hub tick %.2f us, room tick %.2f us (%.2fx), with every member's wins changing each tick %.2f us "
                "(%.2fx); layouts per room tick with nothing changed: outline %.3f, bitmap %.3f (no fonts here)\n",
                hub / 1e3, same / 1e3, same / hub, changing / 1e3, changing / hub,
                double(after.outline - before.outline) / kTicks, double(after.bitmap - before.bitmap) / kTicks);
    EXPECT_EQ(after.outline, before.outline) << "no outline layout when nothing changed";
}

TEST(OnlineLobbyTables, StatusPhaseWinsAndTime) {
    EXPECT_EQ(olmenu_lobby_status(3)->colour, 0) << "readable on the room's backdrop";
    EXPECT_EQ(olmenu_lobby_status(8)->text, olmenu_lobby_status(7)->text);
    EXPECT_EQ(olmenu_lobby_status(9)->colour, 0);
    for (int32_t s : {-1, 10, 11, 1000}) EXPECT_EQ(olmenu_lobby_status(s), nullptr) << s;
    for (int32_t p : {-1, 1, 5, 9}) EXPECT_EQ(olmenu_lobby_phase_text(p), 0u) << p;
    struct row_t { uint32_t wins; const char* text; };
    // 999 is the first value that gives the capped text, and UINT32_MAX shows that the largest
    // count still gives those four characters.
    for (const row_t& r : {row_t{0, "0"}, {998, "998"}, {999, "999+"}, {1000, "999+"}, {UINT32_MAX, "999+"}}) {
        char out[8];
        olmenu_lobby_wins_text(out, r.wins);
        EXPECT_STREQ(out, r.text) << r.wins;
    }
    char out[8];
    olmenu_lobby_time_text(out, 255);
    EXPECT_STREQ(out, "\xe2\x88\x9e");
    olmenu_lobby_time_text(out, 45);
    EXPECT_STREQ(out, "45");
}

}  // namespace
