// The lobby browser: codes, the create form, failures and the list.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"

namespace {

using namespace olmenu_fixture;

TEST_F(Lobby, HubLobbyItemLeadsToTheBrowserAndBackReturns) {
    at_hub();
    // The lobby entry is item 3, so three steps down from the first item reach it.
    for (int i = 0; i < 3; ++i) press(DOWN);
    press(OK);
    ASSERT_TRUE(reach(&olmenu_lobby_browser_screen, 5));
    ticks(20);
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

// With the online intro on, the side panel speaks of the page it stands beside, never of ranked
// matches.
TEST_F(Lobby, SidePanelTextsAreThePagesOwn) {
    // Switched on before the pages open, because the side panel's texts are what this setting
    // brings up.
    save_settings_get()->online_intro = 1;
    const std::pair<int32_t, uint32_t> pages[] = {
        {0, TXT_OL_SIDE_PANEL_LOBBIES}, {1, TXT_OL_SIDE_PANEL_FORM}, {2, TXT_OL_SIDE_PANEL_CODE}};
    for (const auto& [page, text] : pages) {
        at_page(page);
        EXPECT_TRUE(layer_shows(loc_get(text))) << "page " << page;
        EXPECT_FALSE(layer_shows(loc_get(TXT_OL_SIDE_PANEL))) << "page " << page;
    }
}

// Enters a code digit by digit. The code stays text of six characters through to the join request,
// since turning it into a number would lose the leading zeros of "007000".
TEST_F(Lobby, CodeFieldsJoinByTheirCodeAndTheRoomFollows) {
    at_page(2);
    EXPECT_TRUE(layer_shows(loc_get(TXT_OL_CODE_TITLE))) << "the page says what it is";
    EXPECT_TRUE(layer_shows(loc_get(TXT_OL_CODE_HELP))) << "and how its fields are filled";
    EXPECT_STREQ(browser()->code, "000000");
    press(DOWN);
    press(DOWN);
    // Two steps down chose the third digit; seven steps right raise it from 0 to 7 and leave its
    // neighbours alone.
    for (int i = 0; i < 7; ++i) press(RIGHT);
    EXPECT_STREQ(browser()->code, "007000");
    press(OK);
    const auto joins = fake_svc::calls_of(SLOT_LOBBY_JOIN_CODE);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].text, "007000");
    EXPECT_TRUE(popup_shows(0xacb7fcb2));
    // State 4 means the join is still running, so the popup has to be up now. The room opens only
    // when the state reaches 6.
    EXPECT_EQ(fake_svc::fake.lobby.state, 4);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40)) << "joined (state 6)";
}

TEST_F(Lobby, CreateFormPassesItsChoicesAndKeepsThemInTheSettings) {
    // Stored bytes out of range read as the defaults: time 90, capacity 8, option no.
    save_settings_get()->rules[0] = 9;
    // Both bytes lie outside their choices. They must fall back to the defaults instead of being
    // used as an index.
    save_settings_get()->lobby_option[0] = 200;
    save_settings_get()->lobby_option[1] = 7;
    at_page(1);
    // The form holds choice numbers, not the values themselves: time choice 3 is 90, sets choice 1
    // is 2, and capacity choice 5 is 8 places.
    const int32_t defaults[5] = {3, 1, 1, 5, 0};
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(browser()->form[r], defaults[r]) << r;
    press(ACTION8);
    // The reset key differs from the stored-settings default in one row: capacity goes to choice
    // 0, not 5. The five steps right further down count from there.
    const int32_t reset[5] = {3, 1, 1, 0, 0};
    for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(browser()->form[r], reset[r]) << r;
    press(DOWN);
    press(RIGHT);  // points 21
    press(DOWN);
    press(DOWN);
    for (int i = 0; i < 5; ++i) press(RIGHT);  // capacity choice 5
    press(DOWN);
    press(RIGHT);  // needs its code
    press(OK);
    const auto creates = fake_svc::calls_of(SLOT_LOBBY_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].args[0], 1) << "kind";
    EXPECT_EQ(creates[0].args[1], 8) << "capacity choice 5 is 8 places";
    EXPECT_EQ(creates[0].args[2], 1) << "option";
    // The three rules are packed one byte each, time lowest: 90 + 21 * 256 + 2 * 65536 = 136538.
    EXPECT_EQ(creates[0].args[3], 90 | (21 << 8) | (2 << 16)) << "rules {time, points, sets}";
    EXPECT_TRUE(popup_shows(0x09e3c66f));
    const save_settings_t* s = save_settings_get();
    EXPECT_EQ(s->rules[0], 3);
    EXPECT_EQ(s->rules[1], 2);
    EXPECT_EQ(s->lobby_option[0], 5);
    EXPECT_EQ(s->lobby_option[1], 1);
    save_settings_t stored = {};
    // Reads the file back over the settings in memory, so the checks that follow prove the write
    // and not just the assignment.
    save_settings_read();
    stored = *save_settings_get();
    EXPECT_EQ(stored.lobby_option[0], 5) << "written to the file";
    EXPECT_EQ(stored.lobby_option[1], 1);
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40)) << "created (state 5)";
}

TEST_F(Lobby, FailedRequestsShowTheTextOfTheFailureCodeOnce) {
    struct row_t { int32_t code; uint32_t text; };
    // Codes 9 and -1 have no text of their own and share the general one, so an unknown or
    // negative code still shows a message.
    const row_t rows[] = {{1, 0x09808d76}, {3, 0x9e818566}, {5, 0xf0a5a5fb}, {9, 0x5002e123}, {-1, 0x5002e123}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        fake_svc::fake.lobby.outcome = 1;
        fake_svc::set(SLOT_PARTY_FAIL, r.code);
        at_page(2);
        press(OK);
        ticks(40);
        EXPECT_TRUE(popup_shows(r.text)) << r.code;
        close_popup();
        // The failure code is still being returned during these ticks. The popup must not come
        // back, so the screen has to remember that it already reported this failure.
        ticks(5);
        EXPECT_FALSE(popup_open()) << r.code << ": shown once";
        EXPECT_TRUE(on(&olmenu_lobby_browser_screen));
        EXPECT_EQ(browser()->page_shown, 2) << "the page stays";
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(Lobby, ListPagesOfEightAndJoinsTheCursorRow) {
    // Seventeen entries make pages of 8, 8 and 1, starting at 0, 8 and 16. Only entry 2 needs a
    // code, so neighbouring rows can test both ways of joining.
    for (int i = 0; i < 17; ++i) fake_svc::add_lobby_entry("leader " + std::to_string(i), 2, 4, i == 2);
    at_page(3);
    ASSERT_EQ(fake_svc::count(SLOT_LIST_REQUEST), 1);
    EXPECT_EQ(fake_svc::calls_of(SLOT_LIST_REQUEST)[0].args[2], 1) << "lobbies that need their code are listed";
    ticks(15);
    olmenu_lobby_browser_t* d = browser();
    EXPECT_EQ(d->total, 17);
    EXPECT_EQ(d->rows, 8);
    EXPECT_EQ(d->cursor, 0);
    EXPECT_STREQ(d->row[1].players_text, "2/4");
    EXPECT_STREQ(d->row[1].rules_text, "90  15  2");
    press(RIGHT);
    EXPECT_EQ(d->first, 8);
    EXPECT_EQ(d->rows, 8);
    press(RIGHT);
    EXPECT_EQ(d->first, 16);
    EXPECT_EQ(d->rows, 1);
    press(RIGHT);
    EXPECT_EQ(d->first, 16) << "nothing after the third page";
    // The last page has a single row, so the cursor has nowhere to go and must not point past it.
    press(DOWN);
    EXPECT_EQ(d->cursor, 0) << "clamped to the rows shown";
    press(LEFT);
    press(LEFT);
    EXPECT_EQ(d->first, 0);
    // Back on the first page with the cursor at row 0, two steps down select entry 2. It opens the
    // code page and sends no join request.
    press(DOWN);
    press(DOWN);
    press(OK);
    tick();
    EXPECT_EQ(d->page_shown, 4) << "entry 2 needs its code";
    EXPECT_EQ(fake_svc::count(SLOT_LOBBY_JOIN), 0);
    press(BACK);
    tick();
    EXPECT_EQ(d->page_shown, 3);
    EXPECT_EQ(d->rows, 8) << "the results stay";
    // One step up from row 2 gives row 1, so the cursor has also survived the visit to the code
    // page. Entry 1 needs no code and is joined directly.
    press(UP);
    press(OK);
    const auto joins = fake_svc::calls_of(SLOT_LOBBY_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].text, "lobby-1");
    EXPECT_TRUE(reach(&olmenu_lobby_room_screen, 40));
}

TEST_F(Lobby, ListCountsOnlyIndexEntriesTheSearchReturned) {
    struct row_t { int32_t count; int32_t entries; int32_t total; int32_t rows; };
    // The reported count can exceed what can be read: a million is kept as the total, but only the
    // 3 entries that were returned become rows. A negative count reads as 0.
    const row_t rows[] = {{1000000, 3, 1000000, 3}, {-5, 3, 0, 0}, {0, 0, 0, 0}};
    for (const row_t& r : rows) {
        fake_svc::install();
        fake_svc::set(SLOT_STATE, 4);
        for (int i = 0; i < r.entries; ++i) fake_svc::add_lobby_entry("x", 1, 8, false);
        fake_svc::fake.lobby.list_count = r.count;
        at_page(3);
        ticks(15);
        olmenu_lobby_browser_t* d = browser();
        EXPECT_EQ(d->total, r.total) << r.count;
        EXPECT_EQ(d->rows, r.rows) << r.count;
        EXPECT_EQ(d->cursor, r.rows ? 0 : -1) << r.count;
        press(RIGHT);
        int32_t reads = 0;
        // For the large count, page one reads entries 0 to 3 and fails at 3, and page two fails at
        // once at entry 8. That makes 5 reads, which is entries + 2, and no index above 8.
        for (const auto& c : fake_svc::calls_of(SLOT_LIST_ENTRY))
            if (c.args[0]) {
                ++reads;
                EXPECT_LT(c.args[1], 9) << "no entry past the first one that failed";
            }
        EXPECT_LE(reads, r.entries + 2) << r.count << ": one failed read a page";
        EXPECT_EQ(d->rows, 0) << r.count << ": the next page has no returned entries";
        // With no rows shown, confirming has nothing under the cursor and must not send a join.
        press(OK);
        EXPECT_EQ(fake_svc::count(SLOT_LOBBY_JOIN), 0) << r.count;
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

TEST_F(Lobby, ListNamesAreCutAndKeptLiterally) {
    svc_lobby_entry_t unterminated = {};
    // Fills the whole name field and leaves no terminator, so the list has to stop by the field's
    // size. It keeps 80 characters and adds its own end.
    std::memset(unterminated.info.leader_name, 'x', sizeof unterminated.info.leader_name);
    fake_svc::fake.lobby.entries.push_back(unterminated);
    // Format directives, a broken UTF-8 byte and multi-byte characters must come through
    // unchanged, so a name may not be used as a format string or re-encoded.
    for (const char* name : {"%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"})
        fake_svc::add_lobby_entry(name, 1, 8, false);
    at_page(3);
    ticks(15);
    olmenu_lobby_browser_t* d = browser();
    ASSERT_EQ(d->rows, 4);
    EXPECT_EQ(std::strlen(d->row[0].name_text), 80u) << "never read past the 81-byte field";
    EXPECT_STREQ(d->row[1].name_text, "%s%n%x%s");
    EXPECT_STREQ(d->row[2].name_text, "bad\xe5");
    EXPECT_STREQ(d->row[3].name_text, "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80");
}

}  // namespace
