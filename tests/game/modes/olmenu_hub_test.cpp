// The hub: match finding, the friend's invitation and the friends' match.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

// Walks one match from the first hub item through search, session and peers to character select.
// The connection answers are held back until the party request has been checked, so every stage is
// seen on its own tick.
TEST_F(Online, QuickMatchOfKind2ReachesCharacterSelect) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_LOCAL_SIDE, 1);
    save_settings_get()->online_match = 1;
    svc_profile_t p = {nullptr, 1500, 0, 3, 0};
    // Both places get a profile and the local player is put at place 1. With the places reversed
    // from the usual 0, code that assumed the local player sits at place 0 would fail the name and
    // side checks at the end.
    fake_svc::set_player(0, p, "left");
    fake_svc::set_player(1, p, "right");
    fake_svc::fake.local_place = 1;
    press(OK);  // item 0: kind 2
    const auto creates = fake_svc::calls_of(SLOT_PARTY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 2);
    EXPECT_EQ(creates[0].args[1], 1);
    EXPECT_EQ(creates[0].args[2], 1) << "settings byte 14";
    ticks(5);
    // Session and peers become ready together on purpose. The flow still has to take one tick for
    // each state, SESSION first and PEERS on the next tick, instead of skipping ahead because both
    // answers are already there.
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set(SLOT_PEERS, 1);
    const auto* flow = static_cast<const olmenu_flow_t*>(record->screen->data);
    tick();  // session found
    EXPECT_EQ(flow->state, OLMENU_FLOW_SESSION) << "one tick in state 5 even when the peers are already connected";
    tick();
    EXPECT_EQ(flow->state, OLMENU_FLOW_PEERS);
    // Zeros come ahead of 4321, and the start value checked below is 4321, so a zero counts as
    // "not here yet" and the flow has to ask again.
    fake_svc::next(SLOT_REMOTE_WORD, {0, 0, 4321});
    ticks(3);
    EXPECT_TRUE(reach(&menu_char_select_screen, 5));
    const match_setup_online_t& o = match_setup_online_get()->online;
    EXPECT_EQ(o.local_place, 1);
    EXPECT_EQ(o.match_kind, 2);
    EXPECT_EQ(o.start_value, 4321);
    EXPECT_EQ(o.notice_pending, 1);
    EXPECT_STREQ(o.name[0], "left");
    // Control follows the local place: place 1 is played here, and place 0 is driven by the other
    // machine.
    EXPECT_EQ(game_side_control_get(1), GAME_SIDE_HUMAN);
    EXPECT_EQ(game_side_control_get(0), GAME_SIDE_REMOTE);
}

// After a quick match the hub opens on "Quick match" again: Enter there searches for another
// quick match, not a ranked one.
TEST_F(Online, TheHubOpensOnTheItemChosenLast) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    svc_profile_t p = {nullptr, 1500, 0, 3, 0};
    fake_svc::set_player(0, p, "left");
    fake_svc::set_player(1, p, "right");
    press(DOWN);
    press(OK);  // item 1: kind 1
    ticks(5);
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set(SLOT_PEERS, 1);
    ticks(2);
    fake_svc::next(SLOT_REMOTE_WORD, {0, 0, 1234});
    ticks(3);
    ASSERT_TRUE(reach(&menu_char_select_screen, 10));
    // The match and its results end on the hub, out of the match's session.
    match_setup_online_get()->online.notice_pending = 0;
    // The old session and peers are closed before the hub starts, because the scripted answers
    // otherwise stay as they were set and the hub would open with the last match still connected.
    fake_svc::set(SLOT_SESSION_OPEN, 0);
    fake_svc::set(SLOT_PEERS, 0);
    start(&olmenu_hub_screen);
    ticks(20);
    ASSERT_TRUE(on(&olmenu_hub_screen));
    EXPECT_EQ(ui_layer()->cursor_item[0], 1);
    // Drops the party request of the first search. Without this the list below would hold two
    // requests and the size check would fail before the kind is compared.
    fake_svc::fake.calls.clear();
    press(OK);
    const auto creates = fake_svc::calls_of(SLOT_PARTY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], OLMENU_KIND_QUICK);
}

// Runs the same cycle for each row: fresh service table, hub, scripted answers, start of the flow,
// a wait, then the expected popup. Confirming the popup has to bring the flow back to IDLE, so a
// failure cannot leave the hub stuck.
TEST_F(OnlineTexts, MatchFlowFailuresShowTheirMessages) {
    struct row_t {
        const char* what;
        int32_t kind;           // the party kind the flow runs with; 0: a pending invitation is joined
        std::vector<step_t> script;  // from the start of the flow
        bool opponent;          // the other place's profile can be read
        // Ticks to run before the popup is checked. Rows that wait for a limit use 1805 or 1806,
        // just past 1800 ticks; the others stop a few ticks after their last scripted change, for
        // example 7 for a session that closes at tick 4.
        int32_t wait;
        uint32_t text;
        // Compared with "at least", so a 0 leaves the number of calls unchecked; it does not
        // demand that there are none.
        int32_t quits;          // slot 101 calls expected at least
    };
    // A step is slot, ticks after the start, value. Here an invitation is pending from tick 0 and
    // is gone from tick 2, which is how the table shows that it was taken.
    const step_t invited = {SLOT_PENDING, 0, 1}, invitation_taken = {SLOT_PENDING, 2, 0};
    // Rows that share a beginning differ in one answer. The two "joining fails" rows both end with
    // party state 4 falling away at tick 4 or turning to full through slot 57, and that answer
    // alone decides between the FAILED and FULL texts.
    const row_t rows[] = {
        {"joining fails", 0, {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}, {SLOT_PARTY_STATE, 4, 0}}, false,
         6, FAILED, 0},
        {"joining fails, the party is full", 0,
         {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}, {SLOT_PARTY_STATE, 4, 1}, {57, 0, 1}}, false, 6, FULL, 0},
        {"joining times out", 0, {invited, invitation_taken, {SLOT_PARTY_STATE, 1, 2}}, false, 1805, FAILED, 1},
        {"search of a friends' party loses its party", OLMENU_KIND_FRIEND,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_PARTY_MODE, 2, 0}}, false, 4, CONNECTION, 0},
        {"search of a friends' party loses its full party", OLMENU_KIND_FRIEND,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_PARTY_MODE, 2, 0}, {SLOT_PARTY_STATE, 0, 1}, {57, 0, 1}}, false, 4, FULL, 0},
        {"search of a friends' party times out", OLMENU_KIND_FRIEND, {{SLOT_PARTY_MODE, 0, 1}}, false, 1805,
         CONNECTION, 1},
        {"opponent profile missing", OLMENU_KIND_QUICK, {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}}, false, 3,
         NO_OPPONENT, 1},
        {"the peers never connect", OLMENU_KIND_QUICK, {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}}, true,
         1805, CONNECTION, 1},
        {"the session closes before the peers connect", OLMENU_KIND_QUICK,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}, {SLOT_SESSION_OPEN, 4, 0}}, true, 7, CONNECTION, 1},
        {"the peers never finish connecting", OLMENU_KIND_RANKED,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}, {SLOT_CONNECTING, 0, 1}}, true, 1806, CONNECTION, 1},
        {"the peers connect but the start value never comes", OLMENU_KIND_RANKED,
         {{SLOT_PARTY_MODE, 0, 1}, {SLOT_SESSION_OPEN, 0, 1}, {SLOT_PEERS, 0, 1}}, true, 1806, CONNECTION, 1},
        {"the search finds nobody", OLMENU_KIND_QUICK, {{SLOT_PARTY_MODE, 0, 1}}, false, 1805, NO_OPPONENT, 1},
    };
    for (const row_t& r : rows) {
        // Installing the table again removes the previous row's answers and players, so a profile
        // given to one row cannot hide the missing opponent in another.
        fake_svc::install();
        at_hub();
        if (r.opponent) fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "other");
        play(r.script);
        // Calls made while the hub was opening are dropped, so the quit count belongs to the flow
        // under test.
        fake_svc::fake.calls.clear();
        auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
        // Rows of kind 0 start nothing here: the hub sees the pending invitation during its ticks
        // and begins joining by itself.
        if (r.kind != 0) olmenu_hub_start_quick(flow, r.kind);
        ticks(r.wait);
        EXPECT_EQ(flow->state, OLMENU_FLOW_MESSAGE) << r.what;
        EXPECT_TRUE(shows(&flow->popup, r.text)) << r.what << ": " << loc_get(r.text);
        EXPECT_GE(fake_svc::count(SLOT_QUIT), r.quits) << r.what;
        ticks(20);
        press(OK);
        tick();
        EXPECT_EQ(flow->state, OLMENU_FLOW_IDLE) << r.what << ": back to the menu";
    }
}

// Plays the guest's side of a friends' match. The timeline is fixed from the current tick:
// invitation at +0, party state 2 at +1, invitation taken at +2, party state 4 at +3, session and
// peers at +5.
TEST_F(Online, InvitedFriendJoinsFromTheHubAsKind3) {
    at_hub();
    const uint32_t now = game_tick_count();
    fake_svc::at(SLOT_PENDING, now, 1);
    fake_svc::at(SLOT_PENDING, now + 2, 0);
    fake_svc::at(SLOT_PARTY_STATE, now + 1, 2);
    fake_svc::at(SLOT_PARTY_STATE, now + 3, 4);
    // The guest chooses no kind in the menu, so it has to come from the joined party. The match
    // kind checked at the end is FRIEND, although no party was created here.
    fake_svc::set(27, OLMENU_KIND_FRIEND);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::at(SLOT_SESSION_OPEN, now + 5, 1);
    fake_svc::at(SLOT_PEERS, now + 5, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 99);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "host");
    // Twenty ticks go well past the last scripted change at +5. Whatever still holds the flow on
    // the hub is therefore not the connection but the host's rules, which have not been supplied.
    ticks(20);
    EXPECT_EQ(fake_svc::count(47), 1) << "the invitation is joined";
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 0);
    EXPECT_TRUE(on(&olmenu_hub_screen)) << "waits for the host's selection record";
    const uint8_t rules[4] = {90, 15, 0, 1};
    // Filling the peer's selection record is the only change made between the check that the hub
    // is still shown and the move to character select, which shows that this record releases the
    // wait.
    std::memcpy(fake_svc::fake.peer.selection, rules, 4);
    EXPECT_TRUE(reach(&menu_char_select_screen, 5));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, OLMENU_KIND_FRIEND);
    EXPECT_EQ(match_setup_online_get()->online.start_value, 99);
    EXPECT_EQ(game_side_control_get(0), GAME_SIDE_HUMAN);
    EXPECT_EQ(game_side_control_get(1), GAME_SIDE_REMOTE);
}

// Pins the time limit to the exact tick. The session is open from the start, but nothing says that
// the peers have connected, so the flow waits in SESSION until the limit ends it.
TEST_F(Online, PeersThatNeverConnectTimeOutAndALobbyIsTold) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "x");
    auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
    olmenu_hub_start_quick(flow, OLMENU_KIND_LOBBY);
    ticks(2);
    ASSERT_EQ(flow->state, OLMENU_FLOW_SESSION);
    // After the two ticks that reach SESSION, 1799 more leave the state unchanged and the next
    // one, the 1800th, brings the message. A limit that is off by one in either direction fails
    // one of the two checks.
    ticks(1799);
    EXPECT_EQ(flow->state, OLMENU_FLOW_SESSION);
    tick();
    EXPECT_EQ(flow->state, OLMENU_FLOW_MESSAGE);
    // A match started for a lobby also has to report its failure to that lobby, exactly once,
    // since its members would otherwise not hear of the timeout.
    ASSERT_EQ(fake_svc::count(SLOT_LOBBY_NOTICE), 1);
    EXPECT_EQ(fake_svc::calls_of(SLOT_LOBBY_NOTICE)[0].args[0], 10);
}

// Cancelling before a session exists leaves the party through slot 23. Once a session is open, the
// flow leaves through SLOT_QUIT instead, as the next test checks.
TEST_F(Online, CancelDuringTheSearchLeavesAndReturnsToTheMenu) {
    at_hub();
    fake_svc::set(SLOT_PARTY_MODE, 1);
    press(OK);
    ticks(20);
    press(BACK);
    tick();
    auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
    EXPECT_EQ(flow->state, OLMENU_FLOW_IDLE);
    EXPECT_EQ(fake_svc::count(23), 1) << "no session open: the party is left";
    EXPECT_TRUE(on(&olmenu_hub_screen));
}

TEST_F(OnlineTexts, BackWhileConnectingToTheOpponentLeavesTheSession) {
    // Covers both waiting states: without peers the flow stops in SESSION, with peers it goes on
    // to PEERS and waits there for the start value. Back has to work the same way in both.
    for (const bool peers : {false, true}) {
        fake_svc::install();
        at_hub();
        fake_svc::set(SLOT_PARTY_MODE, 1);
        fake_svc::set(SLOT_SESSION_OPEN, 1);
        fake_svc::set(SLOT_PEERS, peers ? 1 : 0);
        fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "other");
        // The quit count below must be exactly 1, so calls made before the flow starts may not be
        // included.
        fake_svc::fake.calls.clear();
        auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
        olmenu_hub_start_quick(flow, OLMENU_KIND_QUICK);
        ticks(3);
        ASSERT_EQ(flow->state, peers ? OLMENU_FLOW_PEERS : OLMENU_FLOW_SESSION) << "peers " << peers;
        ASSERT_TRUE(shows(&flow->popup, TXT_OL_OPPONENT_FOUND)) << "peers " << peers;
        press(BACK);
        tick();
        EXPECT_EQ(flow->state, OLMENU_FLOW_IDLE) << "peers " << peers;
        EXPECT_EQ(fake_svc::count(SLOT_QUIT), 1) << "peers " << peers << ": the open session is left";
        EXPECT_TRUE(on(&olmenu_hub_screen));
    }
}

// The new party has to wait until the old one is gone. Meanwhile the flow stays in QUICK with the
// searching popup already shown, so the player sees no difference between this wait and the search
// itself.
TEST_F(OnlineTexts, QuickMatchWaitsForTheLastMatchsPartyToGo) {
    at_hub();
    fake_svc::set(SLOT_PARTY_STATE, 4);
    fake_svc::set(56, 1);  // the party is busy: the last match's leave is on its way
    press(OK);
    ticks(30);
    auto* flow = static_cast<olmenu_flow_t*>(record->screen->data);
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 0) << "no party while the old one is still there";
    EXPECT_EQ(flow->state, OLMENU_FLOW_QUICK);
    EXPECT_TRUE(shows(&flow->popup, TXT_OL_SEARCHING));
    // With the old party gone and no longer busy, two ticks are enough to send the single delayed
    // request and move on to SEARCHING. The player does not have to press anything again.
    fake_svc::set(SLOT_PARTY_STATE, 0);
    fake_svc::set(56, 0);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    ticks(2);
    EXPECT_EQ(fake_svc::count(SLOT_PARTY_CREATE), 1);
    EXPECT_EQ(flow->state, OLMENU_FLOW_SEARCHING);
}

TEST_F(Online, HubBackGoesToTheMainMenuClearingThePendingParty) {
    at_hub();
    press(BACK);
    // Leaving the hub also has to clear the pending party, or a later visit could find it still
    // set.
    EXPECT_TRUE(reach(&menu_main_screen, 5));
    EXPECT_GE(fake_svc::count(SLOT_CLEAR_PENDING), 1);
}

TEST_F(Online, HubFriendItemLeadsToTheRulesScreen) {
    at_hub();
    // Two steps down from the first item select item 2, the friends' match, which goes to the
    // rules screen before it asks for any party.
    press(DOWN);
    press(DOWN);
    press(OK);
    EXPECT_TRUE(reach(&menu_rules_screen, 5));
}

TEST_F(Online, PlayerPanelAtTheTopTierIsFullAndCapsItsTexts) {
    ui_menu_t* menu = ui_layer();
    ui_menu_reset(menu);
    struct row_t { int32_t rating, level; const char* score; float fill; const char* level_text; };
    // The score is padded to six characters and the tier's upper bound to four. The fill is the
    // position inside the tier: 350 lies between 200 and 500, so (350 - 200) / (500 - 200) = 0.5.
    // The top tier has no width and must count as full, not divide by zero; ratings outside the
    // range are held at 0 or 1.
    const row_t rows[] = {
        {3500, 150, "  3500 / 3500", 1.0f, "99"},   // the top tier spans 3500..3500
        {9999, 1, "  9999 / 3500", 1.0f, "1"},
        {350, 0, "   350 /  500", 0.5f, ""},
        {-20, 0, "   -20 /  200", 0.0f, ""},
    };
    for (const row_t& r : rows) {
        ui_menu_reset(menu);
        olmenu_panel_t panel;
        // The string has to outlive the panel call, because the profile holds only a pointer to
        // its characters. Its 200 characters are cut to 127 in the panel's text.
        const std::string name = std::string(200, 'n');
        svc_profile_t p = {name.c_str(), r.rating, 0, r.level, 0};
        olmenu_player_panel(menu, &panel, 1, &p, 0);
        // Stops the test if the bar was not made, since the next check reads through this pointer.
        ASSERT_NE(panel.bar[1], nullptr) << r.rating;
        EXPECT_FLOAT_EQ(panel.bar[1]->scale_x, r.fill) << r.rating;
        EXPECT_STREQ(panel.score_text, r.score);
        EXPECT_STREQ(panel.level_text, r.level_text);
        EXPECT_EQ(std::strlen(panel.name_text), 127u);
    }
    // Names that are format directives, bad UTF-8 and CJK with an emoji stay as they are.
    for (const char* name : {"%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"}) {
        ui_menu_reset(menu);
        olmenu_panel_t panel;
        svc_profile_t p = {name, 100, 0, 0, 0};
        olmenu_player_panel(menu, &panel, 0, &p, 0);
        EXPECT_STREQ(panel.name_text, name);
    }
}

TEST_F(Online, HubCounterShowsTheUsersOnline) {
    // Set before the hub opens, so that the number is already there when the hub first asks for
    // it.
    fake_svc::set(SLOT_USERS, 1234);
    at_hub();
    const auto users = fake_svc::calls_of(SLOT_USERS);
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users[0].args[0], 0) << "users of kind 0";
    svc_profile_t p = {nullptr, 3500, 0, 150, 0};
    fake_svc::set_local_profile(p, "me");
    // Counted after the profile is supplied but before any tick. Three ticks may add only one
    // call, so drawing the panel on each tick would be caught.
    const int32_t before = fake_svc::count(20);
    ticks(3);
    EXPECT_EQ(fake_svc::count(20), before + 1) << "the panel is drawn once, when the profile arrives";
}

// Follows the host step by step: the party is asked for, a ready party opens the invitation, an
// open session with a readable opponent comes next, and the rules go out while the peers are still
// connecting. Each answer is given only after the step before it.
TEST_F(Online, FriendsMatchHostWalksTheStepsAndSendsTheRules) {
    save_settings_get()->rules[0] = 4;  // no limit
    confirm_friends_rules();
    const auto creates = fake_svc::calls_of(44);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 3);
    EXPECT_EQ(creates[0].args[1], 2);
    fake_svc::set(SLOT_PARTY_STATE, 4);
    tick();
    EXPECT_EQ(fake_svc::count(63), 1) << "the storefront invitation opens";
    ticks(10);
    fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "friend");
    fake_svc::set(SLOT_SESSION_OPEN, 1);
    tick();
    // The rules are sent at this point, before SLOT_PEERS is set. Stored time choice 4, no limit,
    // travels as 255 in the first argument.
    fake_svc::set(SLOT_CONNECTING, 1);
    tick();
    const auto sent = fake_svc::calls_of(140);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args[0], 255);
    EXPECT_EQ(sent[0].args[1], 15);
    EXPECT_EQ(sent[0].args[2], 2);
    EXPECT_EQ(sent[0].args[3], 0) << "own place";
    fake_svc::set(SLOT_PEERS, 1);
    fake_svc::set(SLOT_REMOTE_WORD, 77);
    // Thirty ticks are about half a second, so the screen may not change yet even though the peers
    // are connected and the start value is present. The following wait of up to 60 ticks covers
    // the rest of the second.
    ticks(30);
    EXPECT_TRUE(on(&menu_rules_screen)) << "the rules arrive a second after sending";
    EXPECT_TRUE(reach(&menu_char_select_screen, 60));
    EXPECT_EQ(match_setup_online_get()->online.match_kind, 3);
    EXPECT_EQ(match_setup_online_get()->online.start_value, 77);
}

// An invitation dialog that does not open is tried again for a few seconds (the storefront lobby
// may come a moment after the party), then the popup says so; action 8 tries again.
TEST_F(OnlineTexts, FriendsMatchSaysWhenTheInvitationDialogCannotOpen) {
    confirm_friends_rules();
    // A 0 from slot 63 means that the dialog did not open. The party itself is ready, so the
    // failure text can come only from the invitation.
    fake_svc::set(63, 0);
    fake_svc::set(SLOT_PARTY_STATE, 4);
    ticks(60);
    EXPECT_GE(fake_svc::count(63), 2) << "tried again after half a second";
    EXPECT_FALSE(popup_shows(TXT_OL_INVITE_FAILED)) << "not yet";
    // Brings the total to 260 ticks, a little over four seconds, by which time the automatic tries
    // have ended and the popup changes its text.
    ticks(200);
    ASSERT_TRUE(popup_shows(TXT_OL_INVITE_FAILED));
    EXPECT_FALSE(popup_shows(TXT_OL_WAITING_FRIEND));
    // The count is taken before the 20 idle ticks. Exactly one more call afterwards shows that the
    // automatic tries have stopped and that only the key press caused the new one.
    const int32_t tried = fake_svc::count(63);
    fake_svc::set(63, 1);
    ticks(20);
    press(UI_PAD_ACTION_8);
    tick();
    EXPECT_EQ(fake_svc::count(63), tried + 1);
    EXPECT_TRUE(popup_shows(TXT_OL_WAITING_FRIEND));
    EXPECT_FALSE(popup_shows(TXT_OL_INVITE_FAILED));
}

TEST_F(Online, FriendsMatchBackGoesToTheHubAndALostPartyShowsItsMessage) {
    confirm_friends_rules();
    fake_svc::set(SLOT_PARTY_STATE, 4);
    ticks(3);
    // The party vanishes after it was ready. Confirming the message closes just the popup and
    // leaves the rules screen up, so going to the hub needs a Back of its own.
    fake_svc::set(SLOT_PARTY_MODE, 0);
    tick();
    ASSERT_TRUE(popup_open());
    ticks(20);
    press(OK);
    tick();
    EXPECT_FALSE(popup_open());
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 40));
}

// The host's counterpart to the hub's failure table. The popup is looked up as the child of the
// screen's menu, and after it is confirmed the rules screen must still be there for another
// attempt.
TEST_F(OnlineTexts, FriendsMatchFailuresShowTheirMessages) {
    struct row_t {
        const char* what;
        std::vector<step_t> script;  // from the confirm
        bool opponent;
        int32_t wait;
        uint32_t text;
        int32_t slot;           // called at least once on the way (0: none)
        bool rules_sent;        // slot 140
    };
    // The party is ready at once and the session opens at tick 3. Waits for the connection are
    // therefore 1810 ticks, not 1805, because their 1800 ticks begin only after the session has
    // opened.
    const step_t ready = {SLOT_PARTY_STATE, 0, 4}, session = {SLOT_SESSION_OPEN, 3, 1};
    const row_t rows[] = {
        {"the lobby party is not ready within 1800 ticks", {}, false, 1805, FAILED, 48, false},
        {"the party disappears", {ready, {SLOT_PARTY_MODE, 3, 0}}, false, 5, FAILED, 0, false},
        {"the opponent's profile cannot be read", {ready, session}, false, 5, NO_OPPONENT, SLOT_QUIT, false},
        {"the peers do not connect within 1800 ticks", {ready, session}, true, 1810, CONNECTION, SLOT_QUIT, false},
        {"the session closes before the peers connect", {ready, session, {SLOT_SESSION_OPEN, 8, 0}}, true, 10,
         CONNECTION, SLOT_QUIT, false},
        {"the rules do not arrive within 1800 ticks", {ready, session, {SLOT_CONNECTING, 3, 1}}, true, 1810,
         CONNECTION, SLOT_QUIT, true},
    };
    for (const row_t& r : rows) {
        fake_svc::install();
        confirm_friends_rules();
        if (r.opponent) fake_svc::set_player(1, {nullptr, 0, 0, 0, 0}, "friend");
        // Played after the confirm, so the delays in the rows count from there.
        play(r.script);
        ticks(r.wait);
        EXPECT_TRUE(shows(ui_layer()->child, r.text)) << r.what << ": " << loc_get(r.text);
        if (r.slot) {
            EXPECT_GE(fake_svc::count(r.slot), 1) << r.what;
        }
        // An exact count in both directions: only the row whose peers begin connecting may send
        // the rules, and it may send them once even though it then waits out the whole limit.
        EXPECT_EQ(fake_svc::count(140), r.rules_sent ? 1 : 0) << r.what;
        ticks(20);
        press(OK);
        tick();
        EXPECT_FALSE(popup_open()) << r.what << ": back to the menu";
        EXPECT_TRUE(on(&menu_rules_screen)) << r.what;
        // Leaves the rules screen so that the next row enters it anew, with none of this row's
        // progress left on it.
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

}  // namespace
