// The script two game programs on one machine share in the end-to-end tests: each on the real
// clock with its own storefront user, Online from the main menu, the hub's first item (the kind-2
// ranked match), character select by place and on court select a move and a pick (which only the
// chooser's program takes). Everything here runs in the forked child but lines_holding.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"
#include "game/netplay/programs_script.h"
#include "modes/menu_char_select.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_screens.h"

namespace mf2two {

using mf2programs::held_t;
using mf2programs::lines_holding;
using mf2programs::local_place;
using mf2programs::screen_is;
inline mf2programs::screen_clock_t screen_clock;

// Character select by place: place 0 goes down once (cell 0 to 2) and picks, place 1 down twice
// (cell 1 to 3 to 5) and picks later, so that each move shows on the other screen alone.
constexpr int32_t kCharTarget[2] = {2, 5};
struct press_t {
    uint32_t at;
    uint32_t buttons;
};
inline const std::vector<press_t> kCharPresses[2] = {
    {{60, SYS_PAD_DOWN}, {200, SYS_PAD_A}},
    {{120, SYS_PAD_DOWN}, {140, SYS_PAD_DOWN}, {260, SYS_PAD_A}},
};
constexpr uint32_t kPressTicks = 8;  // long enough to be seen by a poll when a frame runs several ticks

inline uint32_t pressed(const std::vector<press_t>& presses, uint32_t t) {
    for (const press_t& p : presses)
        if (t >= p.at && t < p.at + kPressTicks) return p.buttons;
    return 0;
}

inline uint32_t char_select_pad(int pad, uint32_t) {
    if (pad != 0 || !screen_is(&menu_char_select_screen)) return 0;
    return pressed(kCharPresses[local_place()], screen_clock.ticks());
}

// The way from the main menu to the versus screen, as a player takes it; the caller adds what it
// watches and when the run ends. `also` adds buttons of its own (in the match, say).
inline mf2e2e::Run& to_ranked_match(mf2e2e::Run& run, uint32_t account, const std::string& http,
                                   const std::string& shared, uint32_t (*also)(int pad, uint32_t tick) = nullptr) {
    return mf2programs::online_program(run, account, http, shared)
        .start_at(&menu_main_screen, [] { game_mode_set(GAME_MODE_FRONT_END); })
        .on_screen(&menu_main_screen, 40, 0, SYS_PAD_A, kPressTicks)
        .on_screen(&olmenu_hub_screen, 60, 0, SYS_PAD_A, kPressTicks)
        .pad_fn([also](int pad, uint32_t tick) { return char_select_pad(pad, tick) | (also ? also(pad, tick) : 0u); })
        .on_screen(&menu_court_select_screen, 60, 0, SYS_PAD_RIGHT, kPressTicks)
        .on_screen(&menu_court_select_screen, 150, 0, SYS_PAD_A, kPressTicks);
}

}  // namespace mf2two
