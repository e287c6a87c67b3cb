// The online screens' fixtures: the game tick (watchdog, invitation pull, screen step, interface
// pass) with the scripted service table, in an empty working folder (no content, no GL).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_online.h"
#include "engine/font.h"
#include "engine/game.h"
#include "engine/gfx_queue.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/sprite.h"
#include "engine/ui.h"
#include "game/engine/content_fixtures.h"
#include "game/fake_svc.h"
#include "game/user_folder_fixture.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "match/match.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"
#include "modes/menu_rules.h"
#include "modes/front_end_module.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_profile.h"
#include "modes/olmenu_screens.h"
#include "support/heap_calls.h"
#include "support/test_support.h"
#include "modes/title_screen.h"
#include "support/build_paths.h"

// One definition for every test file (gtest requires a test suite's fixture to be one class).
namespace olmenu_fixture {


constexpr uint32_t OK = INPUT_CONFIRM, BACK = INPUT_BACK, DOWN = INPUT_MENU_DOWN;
enum {
    SLOT_LOGIN = 10, SLOT_ONLINE_CHECK = 11, SLOT_CLEAR_PENDING = 12, SLOT_STATE = 15, SLOT_FAIL_REASON = 17,
    SLOT_USERS = 21, SLOT_PARTY_CREATE = 22, SLOT_SESSION_OPEN = 30, SLOT_PARTY_MODE = 51, SLOT_PARTY_STATE = 52,
    SLOT_PENDING = 64, SLOT_HUB_GATE = 70, SLOT_HUB_LEAVE = 71, SLOT_LOBBY_STATE = 82, SLOT_LOBBY_NOTICE = 90,
    SLOT_PEERS = 98, SLOT_CONNECTING = 100, SLOT_QUIT = 101, SLOT_LEAVE_SESSION = 106, SLOT_REMOTE_WORD = 110,
    SLOT_LOCAL_SIDE = 111,
};

class Online : public mf2test::UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        front_end_register_screens();
        previous_dir = std::filesystem::current_path();
        std::filesystem::current_path(empty_dir.path());
        block = std::make_unique<uint8_t[]>(kBlock);
        std::memset(block.get(), 0, kBlock);
        memory = {kBlock, block.get()};
        record = reinterpret_cast<game_record_t*>(block.get());
        mem_arena_init(&record->tick_arena, block.get() + GAME_RECORD_SIZE, GAME_TICK_ARENA_SIZE);
        mem_arena_init(&record->screen_arena, block.get() + GAME_RECORD_SIZE + GAME_TICK_ARENA_SIZE,
                       kBlock - GAME_RECORD_SIZE - GAME_TICK_ARENA_SIZE);
        game = record;
        record->tick_counter = 1;
        record->device[0] = INPUT_DEVICE_PAD0;
        record->device[1] = INPUT_DEVICE_PAD1;
        input_state = {record->device, record->bindings, &record->input_paused, 1, 0, 0};
        input_start(&input_state);
        save_settings_defaults(save_settings_get());
        gfx_queue_init();
        ui_fade_clear();
        fake_svc::install();
        game_mode_set(GAME_MODE_FRONT_END);
        fake_svc::fake.calls.clear();
    }
    void TearDown() override {
        if (record->screen) scr_inst_free(record->screen);
        ui_menu_reset(ui_layer());
        ui_layer()->active = 0;
        fake_svc::uninstall();
        game_mode_set(GAME_MODE_FRONT_END);
        input_start(nullptr);
        game = nullptr;
        std::filesystem::current_path(previous_dir);
        UserFolderTest::TearDown();
    }
    void tick(uint32_t p1 = 0) {
        input_frame_t frame = {{p1, 0, 0}};
        game_tick(&memory, &frame);
        gfx_queue_reset();
    }
    void press(uint32_t word) {
        tick(word);
        tick();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Switches to `desc` and ticks until its init ran.
    void start(const screen_desc_t* desc) {
        scr_switch_now(desc);
        for (int i = 0; i < 3 && !(on(desc) && record->screen->state != SCR_STATE_INIT); ++i) tick();
    }
    bool on(const screen_desc_t* d) const { return record->screen && record->screen->init == d->init; }
    // Ticks until the screen `d` runs (at most `limit`).
    bool reach(const screen_desc_t* d, int limit = 200) {
        for (int i = 0; i < limit && !on(d); ++i) tick();
        return on(d);
    }
    bool popup_open() const { return ui_layer()->child != nullptr; }
    // The hub, connected, with its fade over.
    void at_hub() {
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
        start(&olmenu_hub_screen);
        ticks(20);
    }
    // Whether the open popup shows the text of a hash.
    bool popup_shows(uint32_t hash) const {
        const ui_menu_t* p = ui_layer()->child;
        if (!p) return false;
        for (const sprite_t& s : p->pool)
            if (s.kind == SPR_KIND_TEXT && s.text && std::strcmp(s.text, loc_get(hash)) == 0) return true;
        return false;
    }
    // The online rules menu with its last item confirmed: the friends' party is being made.
    void confirm_friends_rules() {
    fake_svc::set(SLOT_STATE, 4);
    game_mode_set(GAME_MODE_ONLINE);
    start(&menu_rules_screen);
    ticks(20);
    ui_menu_select(ui_layer(), 0, MENU_RULES_ROWS);
    fake_svc::set(SLOT_PARTY_MODE, 1);
    fake_svc::set(63, 1);  // the storefront's invitation dialog opens
    press(OK);
    }

    static constexpr uint64_t kBlock = GAME_RECORD_SIZE + GAME_TICK_ARENA_SIZE + (1 << 20);
    mf2test::TempDir empty_dir;
    std::filesystem::path previous_dir;
    std::unique_ptr<uint8_t[]> block;
    game_memory_t memory = {};
    game_record_t* record = nullptr;
    input_state_t input_state;
};

// The generated text file, so that one message can be told from another.
class OnlineTexts : public Online {
protected:
    void SetUp() override {
        Online::SetUp();
        text_memory = std::make_unique<uint8_t[]>(kTextArena);
        mem_arena_init(&text_arena, text_memory.get(), kTextArena);
        loc_load(&tables, &text_arena, (std::string(mf2build::content_dir) + "/sets/text.bin").c_str());
        tables.language = 0;
        loc_use(&tables);
        ASSERT_GT(tables.count, 0u);
    }
    void TearDown() override {
        loc_use(nullptr);
        Online::TearDown();
    }
    // Whether a popup holds a text sprite with the text of `hash`.
    static bool shows(const ui_menu_t* popup, uint32_t hash) {
        if (!popup) return false;
        const char* want = loc_get(hash);
        for (const sprite_t& s : popup->pool)
            if ((s.kind == SPR_KIND_TEXT || s.kind == SPR_KIND_TEXT_BOX) && s.text && std::strcmp(s.text, want) == 0)
                return true;
        return false;
    }

    // A slot's answer from `after` ticks on, counted from when the script is played.
    struct step_t {
        int32_t slot;
        int32_t after;
        int64_t value;
    };
    static void play(const std::vector<step_t>& script) {
        const uint32_t now = game_tick_count();
        for (const step_t& s : script) fake_svc::at(s.slot, now + uint32_t(s.after), s.value);
    }
    // The failure messages.
    static constexpr uint32_t FAILED = 0xa7e9f16c, FULL = 0xb6fd85d9, CONNECTION = 0x12ebc5e8, NO_OPPONENT = 0x06c1959c;

    static constexpr uint64_t kTextArena = 4 << 20;
    std::unique_ptr<uint8_t[]> text_memory;
    mem_arena_t text_arena;
    loc_tables_t tables = {};
};


enum {
    SLOT_PARTY_FAIL = 57, SLOT_KICK = 58, SLOT_PARTY_MEMBER = 61, SLOT_LIST_REQUEST = 72, SLOT_LIST_ENTRY = 73,
    SLOT_LOBBY_CREATE = 74, SLOT_LOBBY_JOIN = 75, SLOT_LOBBY_JOIN_CODE = 76, SLOT_LOBBY_LEAVE = 77,
    SLOT_LOBBY_START = 78, SLOT_MATCH_READY = 80, SLOT_LOBBY_MEMBER = 87, SLOT_PHASE = 93, SLOT_SECONDS = 94,
};
constexpr uint32_t RIGHT = INPUT_MENU_RIGHT, LEFT = INPUT_MENU_LEFT, UP = INPUT_MENU_UP, ACTION8 = UI_PAD_ACTION_8;

// The online screens with the generated texts, so a popup's text tells which hash it shows.
class Lobby : public OnlineTexts {
protected:
    void SetUp() override {
        OnlineTexts::SetUp();
        fake_svc::set(SLOT_STATE, 4);
        game_mode_set(GAME_MODE_ONLINE);
    }
    olmenu_lobby_browser_t* browser() { return static_cast<olmenu_lobby_browser_t*>(record->screen->data); }
    olmenu_lobby_room_t* room() { return static_cast<olmenu_lobby_room_t*>(record->screen->data); }
    // The browser on a page, reached from its menu.
    void at_page(int32_t page) {
        start(&olmenu_lobby_browser_screen);
        ticks(20);
        for (int32_t i = 1; i < page; ++i) press(DOWN);
        if (page > 0) press(OK);
        tick();
        ASSERT_EQ(browser()->page_shown, page);
    }
    void at_room() {
        start(&olmenu_lobby_room_screen);
        ticks(20);
    }
    bool layer_shows(const char* text) const {
        for (const sprite_t& s : ui_layer()->pool)
            if (s.kind == SPR_KIND_TEXT && s.text && std::strcmp(s.text, text) == 0 && !(s.flags & SPR_HIDDEN))
                return true;
        return false;
    }
    void close_popup() {
        ticks(20);
        press(OK);
        tick();
    }

};

}  // namespace olmenu_fixture
