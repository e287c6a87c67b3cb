// The leaderboards, the profile and the hub's side panel.
// Through the game tick with the scripted service table (fixtures in olmenu_fixture.h).
#include "game/modes/olmenu_fixture.h"
#include "modes/arcade_ladder.h"
#include "support/build_paths.h"

namespace {

using namespace olmenu_fixture;

// A bare function pointer carries no fixture, so the recorder writes to namespace scope. The cues
// gather from SetUp onward, one entry for each call of the hook.
std::vector<int32_t> board_cues;
void record_board_cue(int32_t cue) { board_cues.push_back(cue); }

// Row i carries i + 1 and 3000 - 100 * i, so n = 3 gives 1 to 3 with 3000, 2900 and 2800, named
// "player 0" to "player 2". With n = 0 the board is empty.
std::vector<fake_svc::board_row_t> board_rows(int32_t n) {
    std::vector<fake_svc::board_row_t> rows;
    for (int32_t i = 0; i < n; ++i) rows.push_back({i + 1, 3000 - 100 * i, 0, "player " + std::to_string(i)});
    return rows;
}

// Each test starts with the picture sets on disk, the service in state 4 and the menu cue hook
// redirected to board_cues. The tests then start a screen, feed the fake table and read the
// screen's own data through board() or profile(), which saves them from comparing pixels.
class OnlineBoards : public Online {
protected:
    void SetUp() override {
        Online::SetUp();
        write_sets();
        connected();
        board_cues.clear();
        // Room for 4096 cues up front keeps push_back from allocating inside a tick, which the
        // heap-counting test would take for the screen's own call.
        board_cues.reserve(4096);
        // The hook is a global: it is saved before it is replaced, and TearDown puts it back so
        // that later tests do not record into this vector.
        saved_cue = ui_menu_cue;
        ui_menu_cue = record_board_cue;
    }
    void TearDown() override {
        ui_menu_cue = saved_cue;
        // The screen goes first, while the sprite sets and the font it draws with are still
        // loaded. Clearing the pointer afterwards leaves nothing dangling for Online::TearDown.
        if (record->screen) scr_inst_free(record->screen);
        record->screen = nullptr;
        spr_set_unload(UI_SET_MENU);
        spr_set_unload(MENU_SET_OWN);
        font_outline_shutdown();
        Online::TearDown();
    }
    // Sprite sets of the pictures the checks look for; their page is missing (no GL here).
    void write_sets() {
        // Each pair is a file name under data/sets/menu and the picture hashes that file holds. A
        // picture that a check looks up by hash has to be listed here; the select cells listed are
        // 0 to 9, 12 and 13.
        const std::pair<const char*, std::vector<uint32_t>> sets[] = {
            {"common", {IMG_OPT_ROW, IMG_OPT_ROW_SELECTED, IMG_OL_ARROW, IMG_OL_CHAR10_PLAYED, IMG_OL_SIDE_PANEL,
                        IMG_OL_BOARD_TAB, IMG_OL_BOARD_TAB_CURRENT}},
            {"main", {IMG_OL_BOARD_FRAME}},
            {"select", {IMG_SEL_FRAME, IMG_SEL_MARKER_P1, content_sel_cell(0), content_sel_cell(1), content_sel_cell(2),
                        content_sel_cell(3), content_sel_cell(4), content_sel_cell(5), content_sel_cell(6),
                        content_sel_cell(7), content_sel_cell(8), content_sel_cell(9), content_sel_cell(12),
                        content_sel_cell(13)}},
        };
        std::filesystem::create_directories(empty_dir.file("data/sets/menu"));
        for (const auto& [file, hashes] : sets) {
            std::vector<uint32_t> sorted = hashes;  // the set is searched by hash
            std::sort(sorted.begin(), sorted.end());
            std::vector<fixtures::image_rec> images;
            for (uint32_t h : sorted) images.push_back({h, 0, 0, 0, 64, 64, 32, 32});
            mf2test::write_file(empty_dir.file(std::string("data/sets/menu/") + file + ".spr"),
                                fixtures::spr(256, 256, 1, images));
        }
    }
    // The outline font of the content, so that names are laid out for real.
    void outline_font() { ASSERT_TRUE(font_outline_init((std::string(mf2build::content_dir) + "/sets/fonts/NotoSansCJKtc-Black.otf").c_str())); }
    void connected() {
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
    }
    // The cast is unchecked, so it holds only while the leaderboard is the current screen. Call it
    // again after a screen change, since the data belongs to the screen instance.
    olmenu_leaderboard_t* board() const { return static_cast<olmenu_leaderboard_t*>(record->screen->data); }
    // Under the same condition as board(): only while the profile is the current screen.
    olmenu_profile_t* profile() const { return static_cast<olmenu_profile_t*>(record->screen->data); }
    // Counts since SetUp, not since the last call, so the expected numbers in a test are running
    // totals.
    int32_t cue_count(int32_t cue) const { return int32_t(std::count(board_cues.begin(), board_cues.end(), cue)); }
    // The interface layer's sprite showing `hash`, if any.
    const sprite_t* layer_image(uint32_t hash) const {
        // Hidden sprites are found too, since only SPR_IN_USE is tested. The side panel test
        // relies on this to tell a hidden panel from an absent one.
        for (const sprite_t& s : ui_layer()->pool)
            if ((s.flags & SPR_IN_USE) && s.kind == SPR_KIND_IMAGE && s.image.hash == hash) return &s;
        return nullptr;
    }
    void (*saved_cue)(int32_t) = nullptr;
};

// Feeds the screen counts and local rows that disagree with the rows given, and checks that the
// shown count stays within 0 to 9, that a local row past the shown rows becomes -1, and that the
// highlight then falls back to row 0, or to -1 when nothing is shown.
TEST_F(OnlineBoards, RowCountsAndLocalRowsFromTheServiceAreHeldToTheNineRows) {
    struct row_t {
        const char* what;
        // What the service hands over: the rows present, the count it claims and the local
        // player's row.
        int32_t rows, count, local;
        // What the screen must make of it; -1 stands for no local row or no highlight.
        int32_t shown, want_local, highlight;
    };
    // A claimed 1,000,000 shows 9 rows. A claimed -5 shows none, so even local row 0 becomes -1.
    // Nine rows have indices 0 to 8, which puts local row 9 just outside, and local row 5 fails
    // against three shown rows although the array has nine places.
    const row_t cases[] = {
        {"three rows, local row 1", 3, fake_svc::ROWS_GIVEN, 1, 3, 1, 1},
        {"a board of 12 entries", 9, 12, 4, 9, 4, 4},
        {"a count of 1,000,000", 9, 1000000, 2, 9, 2, 2},
        {"a count of -5", 9, -5, 0, 0, -1, -1},
        {"local row 15", 9, 9, 15, 9, -1, 0},
        {"local row -7", 9, 9, -7, 9, -1, 0},
        {"local row 9, one past the rows", 9, 9, 9, 9, -1, 0},
        {"local row 5 past three rows", 3, 3, 5, 3, -1, 0},
        {"no rows", 0, 0, -1, 0, -1, -1},
    };
    for (const row_t& c : cases) {
        // A fresh table for each case; the state and the board are therefore set after it, and
        // before the screen starts.
        fake_svc::install();
        connected();
        fake_svc::set_board(0, board_rows(c.rows), c.local, c.count);
        start(&olmenu_leaderboard_screen);
        // The board is ready before the screen starts, so a single tick is enough to take its
        // rows.
        tick();
        ASSERT_TRUE(on(&olmenu_leaderboard_screen)) << c.what;
        const olmenu_leaderboard_t* d = board();
        EXPECT_FALSE(d->waiting) << c.what;
        EXPECT_EQ(d->rows_shown, c.shown) << c.what;
        EXPECT_EQ(d->local_row, c.want_local) << c.what;
        EXPECT_EQ(d->highlight, c.highlight) << c.what;
        EXPECT_EQ(d->status != nullptr, c.shown == 0) << c.what << ": \"no entries\" only without rows";
        for (int32_t i = 0; i < OLMENU_BOARD_ROWS; ++i) {
            EXPECT_NE(d->rows[i].sprites[OLMENU_ROW_BACKING], nullptr) << c.what << ": every place is drawn";
            EXPECT_EQ(d->rows[i].sprites[OLMENU_ROW_NAME] != nullptr, i < c.shown) << c.what << ": row " << i;
        }
        // Only the local row is tagged, through the ticks that follow.
        ticks(32);
        // When want_local is -1 no index matches, and the loop then demands that no row has the
        // tag.
        for (int32_t i = 0; i < OLMENU_BOARD_ROWS; ++i)
            EXPECT_EQ(board()->rows[i].sprites[OLMENU_ROW_YOU] != nullptr, i == c.want_local) << c.what << ": row " << i;
        // Leaves the leaderboard so that the next case's start builds the screen anew from its own
        // table.
        scr_switch_now(&menu_main_screen);
        tick();
    }
}

// No board is set at first, so the query stays pending. Slot 65 opens a query, with the board in
// args[1]; slot 66 polls it, with the board in args[2].
TEST_F(OnlineBoards, BoardsAreQueriedPolledAndSwitchedEvenWhileAQueryRuns) {
    start(&olmenu_leaderboard_screen);
    ticks(3);
    // Three ticks and still one query: it is opened once and from then on only polled.
    ASSERT_EQ(fake_svc::count(65), 1);
    EXPECT_EQ(fake_svc::calls_of(65)[0].args[0], 0) << "no first argument";
    EXPECT_EQ(fake_svc::calls_of(65)[0].args[1], 0) << "board 0 first";
    const auto polls = fake_svc::calls_of(66);
    ASSERT_GE(polls.size(), 3u) << "polled every tick while the query runs";
    EXPECT_EQ(polls.back().args[1], 0) << "group 0";
    EXPECT_EQ(polls.back().args[2], 0);
    EXPECT_TRUE(board()->waiting);
    EXPECT_NE(board()->status, nullptr) << "loading";
    // Both arrows exist on board 0 as well, where left leads nowhere.
    EXPECT_EQ(board()->arrows[0] != nullptr && board()->arrows[1] != nullptr, true);
    press(INPUT_MENU_LEFT);
    EXPECT_EQ(board()->board, 0) << "no board before 0";
    // A refused press neither repeats the query nor sounds a cue.
    EXPECT_EQ(fake_svc::count(65), 1);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 0);
    // A query that never becomes ready does not hold the player on its board.
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 1);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 1);
    // The second query opens although the first was never answered.
    ASSERT_EQ(fake_svc::count(65), 2);
    EXPECT_EQ(fake_svc::calls_of(65)[1].args[1], 1);
    // Answered only after the query was opened, so the rows have to come in through the next
    // tick's poll.
    fake_svc::set_board(1, board_rows(4), 2);
    tick();
    EXPECT_FALSE(board()->waiting);
    EXPECT_EQ(board()->rows_shown, 4);
    EXPECT_EQ(board()->status, nullptr);
    EXPECT_EQ(fake_svc::calls_of(66).back().args[2], 1) << "the new board is polled";
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 2);
    EXPECT_TRUE(board()->waiting);
    // Board 1's four rows must not linger under board 2, which has no answer yet.
    EXPECT_EQ(board()->rows_shown, 0) << "loading again";
    EXPECT_NE(board()->status, nullptr);
    int32_t tabs = 0;
    for (auto& t : board()->tabs) tabs += t[0] != nullptr;
    EXPECT_EQ(tabs, 3) << "boards 0 to 2 before and at board 2";
    press(INPUT_MENU_RIGHT);
    EXPECT_EQ(board()->board, 2) << "no board after 2";
    // The opening query plus one for each of the two moves makes three; the cue sounds for the
    // moves alone, hence two.
    EXPECT_EQ(fake_svc::count(65), 3);
    EXPECT_EQ(cue_count(UI_CUE_VALUE), 2);
}

// Follows the highlight through its start row, both ends of a five-row board, a board without a
// local row and an empty one, with the cue total showing which presses really moved it.
TEST_F(OnlineBoards, HighlightStartsOnTheLocalRowAndMovesWithinTheRows) {
    fake_svc::set_board(0, board_rows(5), 3);
    start(&olmenu_leaderboard_screen);
    tick();
    EXPECT_EQ(board()->highlight, 3);
    // The cursor's row on the dark plate with light texts, the others on light plates with dark ones.
    auto picture = [&](int32_t i) { return board()->rows[i].sprites[OLMENU_ROW_BACKING]->image.hash; };
    // The red channel is enough to tell the two text colours apart: 1 on the cursor's row, 0 on
    // the others.
    auto text_red = [&](int32_t i, int32_t k) { return board()->rows[i].sprites[k]->drawable.color[0]; };
    // Checks all five rows, so the row the cursor has left must have changed back as well.
    auto expect_cursor_on = [&](int32_t cursor) {
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(picture(i), uint32_t(i == cursor ? IMG_OPT_ROW_SELECTED : IMG_OPT_ROW)) << "row " << i;
            for (int32_t k : {OLMENU_ROW_RANK, OLMENU_ROW_RATING})
                EXPECT_FLOAT_EQ(text_red(i, k), i == cursor ? 1.0f : 0.0f) << "row " << i << " text " << k;
        }
    };
    expect_cursor_on(3);
    press(DOWN);
    EXPECT_EQ(board()->highlight, 4);
    expect_cursor_on(4);
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 1);
    press(DOWN);
    EXPECT_EQ(board()->highlight, 4) << "clamped to the rows shown";
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 1) << "no cue without a move";
    // Six presses from row 4: four reach row 0 and two are refused there. With the earlier move
    // down that makes five cues.
    for (int i = 0; i < 6; ++i) press(INPUT_MENU_UP);
    EXPECT_EQ(board()->highlight, 0);
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 5);
    // Without a local row the highlight starts on row 0; without rows there is none to move.
    fake_svc::set_board(1, board_rows(5), -1);
    // Empty but ready, unlike a board still loading: the query ends and there are simply no rows
    // to highlight.
    fake_svc::set_board(2, {}, -1);
    press(INPUT_MENU_RIGHT);
    tick();
    EXPECT_EQ(board()->highlight, 0);
    press(INPUT_MENU_RIGHT);
    tick();
    EXPECT_EQ(board()->highlight, -1);
    press(DOWN);
    EXPECT_EQ(board()->highlight, -1);
    // Still five: with the highlight at -1 a press down neither moves nor sounds.
    EXPECT_EQ(cue_count(UI_CUE_MOVE), 5);
}

// The press sets the leaving flag and sounds the cue at once, but the screen stays current until
// its fade has run.
TEST_F(OnlineBoards, BackFadesOutWithItsCueThenReturnsToTheHub) {
    start(&olmenu_leaderboard_screen);  // the query never becomes ready: back still leaves
    ticks(20);
    press(BACK);
    EXPECT_EQ(cue_count(UI_CUE_BACK), 1);
    EXPECT_TRUE(board()->leaving);
    EXPECT_TRUE(on(&olmenu_leaderboard_screen)) << "while the fade runs";
    EXPECT_TRUE(reach(&olmenu_hub_screen, 20));
}

// Passes awkward names from the service to the row texts, the text sprites and the log file, and
// checks that each stage keeps them as data.
TEST_F(OnlineBoards, ServiceNamesAreCutDrawnByTheOutlineFontAndLoggedLiterally) {
    outline_font();
    // Must run before the screen starts, or the line about the local row would not reach the file
    // read at the end.
    log_init();
    const std::string long_name(200, 'n');
    // In order: a name over the limit, one made of printf conversions, one ending in the first
    // byte of a three-byte UTF-8 character, and one with valid three-byte and four-byte
    // characters.
    const std::string names[] = {long_name, "%s%n%x%s", "bad\xe5", "\xe5\xb0\x8f\xe6\x98\x8e \xf0\x9f\x98\x80"};
    std::vector<fake_svc::board_row_t> rows;
    for (int32_t i = 0; i < 4; ++i) rows.push_back({i + 1, 1000, 0, names[i]});
    // Local row 1 is the name made of conversions, which puts that name into the log line.
    fake_svc::set_board(0, rows, 1);
    start(&olmenu_leaderboard_screen);
    tick();
    const olmenu_leaderboard_t* d = board();
    ASSERT_EQ(d->rows_shown, 4);
    EXPECT_EQ(std::string(d->rows[0].name_text), long_name.substr(0, OLMENU_NAME_MAX));
    for (int32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(std::string(d->rows[i].name_text), names[i]) << "kept as it came, for the decoder to draw";
        const sprite_t* s = d->rows[i].sprites[OLMENU_ROW_NAME];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, uint32_t(SPR_KIND_TEXT_BOX)) << "the outline font";
        EXPECT_EQ(s->set_slot, i) << "a slot of its own per row";
    }
    // Closes the log before it is read back, so that the line looked for is in the file.
    log_shutdown();
    const char* dir = sys_log_dir();
    std::ifstream in(std::string(dir ? dir : ".") + "/" LOG_FILE_NAME);
    std::stringstream text;
    text << in.rdbuf();
    // Had the name been used as a format string, its conversions would have been expanded and this
    // literal text would not be found.
    EXPECT_NE(text.str().find("local row 1 (%s%n%x%s)"), std::string::npos) << text.str();
}

// The win rate leaves draws out: 6 won of 10 with 2 drawn is 6 / (10 - 2), or 75%. Character 11's
// counts are added to character 3's before the rate is taken.
TEST_F(OnlineBoards, ProfileCountsPercentagesAndTheFoldedCharacter) {
    // The order is played, won, drawn, lost and a fifth count that none of the five lines shows;
    // the fifth line is the percentage.
    fake_svc::set_stats(0, {10, 6, 2, 2, 0});
    fake_svc::set_stats(3, {6, 3, 0, 2, 1});
    fake_svc::set_stats(11, {4, 2, 0, 1, 1});
    fake_svc::set_stats(8, {UINT32_MAX, UINT32_MAX, 0, 0, 0});
    fake_svc::set_stats(9, {2, 1, 5, 0, 0});
    fake_svc::set_stats(10, {1, 0, 0, 1, 0});
    start(&olmenu_profile_screen);
    const auto reads = fake_svc::calls_of(150);
    // One read for each of the 14 characters, 0 to 13 in order, all made as the screen starts.
    ASSERT_EQ(reads.size(), 14u);
    for (int32_t c = 0; c < 14; ++c) {
        EXPECT_EQ(reads[c].args[1], 1) << "group 1";
        EXPECT_EQ(reads[c].args[2], c);
    }
    // On entry the lines already show the highlighted cell 0's character (8).
    EXPECT_EQ(profile()->shown, menu_char_cell_character[0]);
    const char* const first[5] = {"2147483647", "2147483647", "0", "0", "100%"};
    for (int32_t i = 0; i < 5; ++i) EXPECT_STREQ(profile()->values[i], first[i]) << "line " << i;
    EXPECT_NE(layer_image(IMG_OL_CHAR10_PLAYED), nullptr) << "character 10 was played";
    struct row_t {
        const char* what;
        int32_t character;
        const char* values[5];
    };
    // Character 3 adds {6, 3, 0, 2, 1} and {4, 2, 0, 1, 1}: 10 played, 5 won, 3 lost, so 50%.
    // UINT32_MAX is held at 2147483647. Five draws in two matches would make the divisor negative,
    // and the rate is 0% instead.
    const row_t cases[] = {
        {"10 played, 6 won, 2 drawn", 0, {"10", "6", "2", "2", "75%"}},
        {"character 11 folded into 3", 3, {"10", "5", "0", "3", "50%"}},
        {"never played", 5, {"0", "0", "0", "0", "0%"}},
        {"counts beyond an i32", 8, {"2147483647", "2147483647", "0", "0", "100%"}},
        {"more draws than matches", 9, {"2", "1", "5", "0", "0%"}},
    };
    for (const row_t& c : cases) {
        // The search has no bound, so each character in the cases must have a cell in the table.
        int32_t cell = 0;
        while (menu_char_cell_character[cell] != c.character) ++cell;
        // Moves the cursor without the pad, and the checks follow with no tick between: the lines
        // change as part of the selection itself.
        ui_menu_select(ui_layer(), 0, cell);
        EXPECT_EQ(profile()->shown, c.character) << c.what;
        for (int32_t i = 0; i < 5; ++i) EXPECT_STREQ(profile()->values[i], c.values[i]) << c.what << ", line " << i;
    }
    ticks(20);
    press(BACK);
    // Five ticks are allowed here, against 20 for the leaderboard, whose way out fades.
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

// The grid says whose figures the lines show: each cell's character picture and name, where
// character select shows them.
TEST_F(OnlineBoards, ProfileGridShowsEachCellsCharacterAndName) {
    start(&olmenu_profile_screen);
    // Stops before the extra cell, so only the cells of the characters themselves are checked.
    for (int32_t cell = 0; cell < MENU_CHAR_EXTRA_CELL; ++cell) {
        const int32_t c = menu_char_cell_character[cell];
        const sprite_t* picture = layer_image(content_sel_cell(c));
        ASSERT_NE(picture, nullptr) << "cell " << cell;
        EXPECT_FLOAT_EQ(picture->x, menu_char_cell_pos[cell].x) << "cell " << cell;
        EXPECT_FLOAT_EQ(picture->y, menu_char_cell_pos[cell].y) << "cell " << cell;
        int32_t names = 0;
        // A text sprite may have no text, so the pointer is tested before strcmp reads it. Exactly
        // one match is wanted: a name drawn twice fails like a missing one.
        for (const sprite_t& s : ui_layer()->pool)
            names += (s.flags & SPR_IN_USE) && s.kind == SPR_KIND_TEXT && s.text && std::strcmp(s.text, arcade_short_names[c]) == 0;
        EXPECT_EQ(names, 1) << "cell " << cell << ": " << arcade_short_names[c];
    }
}

// With no stats set each count is zero, and a rate over zero matches must come out as "0%" and not
// divide by zero.
TEST_F(OnlineBoards, ProfileWithoutRecordsShowsZerosAndNoHiddenCharacterMark) {
    start(&olmenu_profile_screen);
    ticks(20);
    press(DOWN);  // cell 0 to cell 2 by the pad
    EXPECT_EQ(profile()->shown, menu_char_cell_character[2]);
    for (const auto& v : profile()->values) EXPECT_TRUE(std::strcmp(v, "0") == 0 || std::strcmp(v, "0%") == 0) << v;
    EXPECT_EQ(layer_image(IMG_OL_CHAR10_PLAYED), nullptr);
}

TEST_F(OnlineBoards, HubLeaderboardsItemAndProfileButtonLeadToTheirScreensAndBack) {
    at_hub();
    // Four steps down from item 0 reach item 4, the leaderboards.
    for (int i = 0; i < 4; ++i) press(DOWN);
    press(OK);
    ASSERT_TRUE(reach(&olmenu_leaderboard_screen, 5));
    ticks(20);
    press(BACK);
    ASSERT_TRUE(reach(&olmenu_hub_screen, 20));
    ticks(20);
    // The profile has no item in the list; the hub opens it by this button wherever the cursor is.
    press(UI_PAD_ACTION_8);
    ASSERT_TRUE(reach(&olmenu_profile_screen, 5));
    ticks(20);
    press(BACK);
    EXPECT_TRUE(reach(&olmenu_hub_screen, 5));
}

TEST_F(OnlineBoards, HubSidePanelFollowsTheOnlineIntroSettingAndTheCursor) {
    // Set before the hub starts, because the panel is made, or left out, at that point.
    save_settings_get()->online_intro = 1;
    at_hub();
    // One entry per hub item from the top: items 2 and 3 hide the panel, the others show it.
    const bool shown_on[5] = {true, true, false, false, true};
    for (int32_t item = 0; item < 5; ++item) {
        if (item > 0) press(DOWN);
        ASSERT_EQ(ui_layer()->cursor_item[0], item);
        const sprite_t* panel = layer_image(IMG_OL_SIDE_PANEL);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ((panel->flags & SPR_HIDDEN) == 0, shown_on[item]) << "item " << item;
    }
    // The lobby browser's pages carry the same panel, shown.
    press(INPUT_MENU_UP);
    ASSERT_EQ(ui_layer()->cursor_item[0], 3);
    press(OK);
    ticks(5);
    ASSERT_TRUE(on(&olmenu_lobby_browser_screen));
    const sprite_t* browser_panel = layer_image(IMG_OL_SIDE_PANEL);
    ASSERT_NE(browser_panel, nullptr) << "the browser's panel";
    EXPECT_EQ(browser_panel->flags & SPR_HIDDEN, 0u);
    // Leaves the browser first, so that the hub and then the browser start again with the setting
    // off.
    scr_switch_now(&menu_main_screen);
    tick();
    save_settings_get()->online_intro = 0;
    at_hub();
    EXPECT_EQ(layer_image(IMG_OL_SIDE_PANEL), nullptr) << "no panel with the intro off";
    scr_switch_now(&olmenu_lobby_browser_screen);
    tick();
    EXPECT_EQ(layer_image(IMG_OL_SIDE_PANEL), nullptr) << "nor in the browser";
}

// With the outline font: names laid out after a screen started (rows arriving, the hub's panel)
// take FreeType's memory from the font's pool, not the heap.
TEST_F(OnlineBoards, NoHeapCallInTheirTicksButWhereAScreenStarts) {
    if (!mf2test::heap_calls_counted) GTEST_SKIP() << "the sanitizer owns malloc";
    // Started before the counting, so that setting up the font is not charged to a tick.
    outline_font();
    fake_svc::fake.calls.reserve(1 << 16);  // the fake's own log stays off the heap
    at_hub();
    svc_profile_t me = {nullptr, 1200, 0, 3, 0};
    fake_svc::set_local_profile(me, "me");
    // The pad word is held for that many ticks; a word of 0 releases the pad between presses.
    struct step_t { uint32_t word; int32_t ticks; };
    const step_t script[] = {
        {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {DOWN, 1}, {0, 1}, {OK, 1}, {0, 30},
        {INPUT_MENU_RIGHT, 1}, {0, 10}, {~0u, 1}, {0, 10}, {DOWN, 1}, {0, 1}, {INPUT_MENU_RIGHT, 1}, {0, 10},
        {BACK, 1}, {0, 40}, {UI_PAD_ACTION_8, 1}, {0, 30}, {DOWN, 1}, {0, 1}, {INPUT_MENU_RIGHT, 1}, {0, 10},
        {BACK, 1}, {0, 10},
    };
    int32_t counted = 0, starts = 0;
    long calls = 0;
    std::string where;
    for (const step_t& s : script) {
        for (int32_t i = 0; i < s.ticks; ++i) {
            uint32_t word = s.word;
            // ~0u is a mark in the script, not a pad state, so it is replaced by 0 before the tick
            // sees it.
            if (word == ~0u) {  // board 1's rows arrive while its page shows "loading"
                fake_svc::set_board(1, board_rows(9), 4);
                word = 0;
            }
            const screen_inst_t* before = record->screen;
            const void* data_before = before ? before->data : nullptr;
            // Only the tick runs between the two switches; set_board above and the strings built
            // below do not count.
            mf2test::heap_calls_reset();
            mf2test::heap_calls_count(true);
            tick(word);
            mf2test::heap_calls_count(false);
            // Three signs of a start: another instance, the same address with other data, or a
            // switch still waiting for a later tick. Such ticks may allocate and are left out.
            const bool switched = record->screen != before || (record->screen && record->screen->data != data_before) ||
                                  record->next_screen != nullptr;
            if (switched) {
                ++starts;
                continue;
            }
            ++counted;
            if (mf2test::heap_calls_ours() > 0) where += " tick " + std::to_string(game_tick_count()) + ":" + std::to_string(mf2test::heap_calls_ours());
            calls += mf2test::heap_calls_ours();
        }
    }
    EXPECT_TRUE(on(&olmenu_hub_screen));
    EXPECT_GE(starts, 4) << "leaderboards, hub, profile, hub";
    // The script runs 170 ticks, so at most 19 may be skipped as starts; otherwise the zero below
    // would prove little.
    EXPECT_GT(counted, 150);
    EXPECT_EQ(calls, 0) << "heap calls in" << where;
}

}  // namespace
