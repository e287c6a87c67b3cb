#include "modes/mode_match.h"

#include <cstring>

#include "engine/content_keys.h"
#include "engine/loc.h"
#include "engine/scr.h"
#include "match/match_drive.h"
#include "modes/arcade_ending.h"
#include "modes/arcade_ladder.h"
#include "modes/arcade_map.h"
#include "modes/arcade_tally.h"
#include "modes/menu_char_select.h"
#include "modes/menu_main.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

namespace {

constexpr int32_t kLobbyMatch = 4;
constexpr int32_t kMatchLeaving = 6, kPartyExiting = 5;  // the party's match and party states
enum { STAT_SETS_CLEAN = 25, STAT_COUNTER_FIRST = 14, STAT_SWING_FIRST = 20 };
enum { TALLY_FINISHED_PHASE = 4 };

const screen_desc_t* after_front_end() { return &menu_main_screen; }
const screen_desc_t* after_versus() { return &menu_char_select_screen; }

// Out of the match's game session and party, so that the hub can find the next match: unless
// there is none left, or the other side's leave (its message 4) has already started ours. The
// peers part on purpose here, which is no news for the end-of-match notice.
void leave_finished_match() {
    match_setup_online_get()->online.notice_pending = 0;
    if (!svc_table.session_is_open() && svc_table.party_get_mode() == 0) return;
    if (svc_table.party_get_match_state() == kMatchLeaving || svc_table.party_get_state() == kPartyExiting) return;
    svc_table.netplay_quit();
}

// A lobby match leaves only the game session: the lobby keeps its party for the next round.
const screen_desc_t* after_online() {
    const match_setup_online_t& o = match_setup_online_get()->online;
    if (o.match_kind != kLobbyMatch && o.rematch && svc_table.netplay_peers_connected()) return &menu_char_select_screen;
    leave_finished_match();
    if (o.match_kind == kLobbyMatch) return &olmenu_after_match_screen;
    return o.rematch ? &olmenu_notice_screen : &olmenu_hub_screen;
}

// The fifth match is the last stage: its win ends the ladder.
const screen_desc_t* after_arcade() {
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    if (a.stage_result == 1) return a.stage_kind == ARCADE_KIND_LAST_MATCH ? &arcade_ending_screen : &arcade_map_screen;
    if (a.stage_result == 2) return &arcade_map_screen;
    return &menu_main_screen;
}

// The stage's rows: sets won, sets won to nil, counters and swing hits of the human side.
void arcade_tally_fill(match_ctx_t* m) {
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    const match_setup_arcade_t& a = match_setup_get()->arcade;
    const int32_t h = a.local_side & 1;
    const uint16_t* c = m->counters[h];
    std::memset(t, 0, sizeof *t);
    t->rows = ARCADE_TALLY_ROWS;
    const uint32_t values[ARCADE_TALLY_ROWS] = {
        uint32_t(m->sets[h]) * 1000u, uint32_t(c[STAT_SETS_CLEAN]) * 1000u,
        (uint32_t(c[STAT_COUNTER_FIRST]) + c[STAT_COUNTER_FIRST + 1] + c[STAT_COUNTER_FIRST + 2] + c[STAT_COUNTER_FIRST + 3]) * 500u,
        (uint32_t(c[STAT_SWING_FIRST]) + c[STAT_SWING_FIRST + 1] + c[STAT_SWING_FIRST + 2]) * 500u,
    };
    static constexpr uint32_t kCaptions[ARCADE_TALLY_ROWS] = {TXT_TALLY_ROW_SETS, TXT_TALLY_ROW_CLEAN,
                                                              TXT_TALLY_ROW_COUNTERS, TXT_TALLY_ROW_SWINGS};
    for (int32_t r = 0; r < ARCADE_TALLY_ROWS; ++r) {
        t->values[r] = values[r];
        t->captions[r] = loc_get(kCaptions[r]);
    }
    t->total = a.score;
}

bool arcade_tally_step(match_ctx_t* m) {
    auto* t = static_cast<arcade_tally_t*>(m->court_objects.tally);
    arcade_score_tally(t);
    return t->phase >= TALLY_FINISHED_PHASE;
}

struct mode_row_t {
    game_mode_t mode;
    match_hooks_t hooks;
};

constexpr mode_row_t kModes[] = {
    {GAME_MODE_FRONT_END, {.after_match = after_front_end}},
    {GAME_MODE_ONLINE, {.after_match = after_online}},
    {GAME_MODE_LOCAL, {.after_match = after_versus}},
    {GAME_MODE_ARCADE, {.after_match = after_arcade, .tally_bytes = sizeof(arcade_tally_t),
                        .tally_fill = arcade_tally_fill, .tally_tick = arcade_tally_step}},
    {GAME_MODE_TRAINING, {.after_match = after_versus}},
};

}  // namespace

const match_hooks_t* mode_match_hooks(game_mode_t mode) {
    for (const mode_row_t& row : kModes)
        if (row.mode == mode) return &row.hooks;
    return nullptr;
}

void mode_match_start() {
    match_versus_hooks_set(mode_match_hooks(game_mode_get()));
    scr_set_next(&match_versus_screen);
}
