#include "modes/olmenu_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/ui.h"
#include "modes/menu_char_select.h"
#include "modes/menu_common.h"
#include "netplay/svc.h"

namespace {

enum { FOLDED_CHARACTER = 11, FOLDED_INTO = 3, HIDDEN_CHARACTER = 10 };
constexpr int16_t kPanelY = 780;
constexpr uint32_t kLabels[OLMENU_PROFILE_LINES] = {TXT_OL_STAT_0, TXT_OL_STAT_1, TXT_OL_STAT_2, TXT_OL_STAT_3,
                                                     TXT_OL_STAT_4};

// Counts arrive unsigned and are summed here: held to what an i32 holds rather than wrapping.
int32_t clamp_count(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Every character's record of the profile's group (slot 150), character 11's numbers folded into
// character 3's, then the win percentages. A missing record counts as all zero.
void load_stats(olmenu_profile_t* d) {
    std::memset(d->stats, 0, sizeof d->stats);
    for (int32_t c = 0; c < OLMENU_PROFILE_CHARACTERS; ++c) {
        svc_stats_t s = {};
        if (!svc_table.stats_get(&s, OLMENU_PROFILE_GROUP, c)) continue;
        const uint32_t counts[4] = {s.played, s.wins, s.draws, s.losses};
        for (int32_t i = 0; i < 4; ++i) d->stats[c][i] = clamp_count(counts[i]);
    }
    for (int32_t i = 0; i < OLMENU_PROFILE_LINES; ++i)
        d->stats[FOLDED_INTO][i] = clamp_count(int64_t(d->stats[FOLDED_INTO][i]) + d->stats[FOLDED_CHARACTER][i]);
    for (auto& s : d->stats) {
        const int64_t decided = int64_t(s[OLMENU_STAT_PLAYED]) - s[OLMENU_STAT_DRAWS];
        if (decided > 0) s[OLMENU_STAT_PERCENT] = clamp_count(int64_t(s[OLMENU_STAT_WINS]) * 100 / decided);
    }
}

// The value texts of one character: four counts as "%d" and the percentage as "%d%%".
void show_character(olmenu_profile_t* d, int32_t character) {
    if (character < 0 || character >= OLMENU_PROFILE_CHARACTERS) return;
    d->shown = character;
    const int32_t* s = d->stats[character];
    for (int32_t i = 0; i < OLMENU_PROFILE_LINES; ++i) {
        std::snprintf(d->values[i], sizeof d->values[i], i == OLMENU_STAT_PERCENT ? "%d%%" : "%d", int(s[i]));
        if (d->lines[i][2]) spr_set_text(d->lines[i][2], d->values[i]);
    }
}

void profile_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<olmenu_profile_t*>(user);
    const uint32_t item = ui_event_item(event);
    switch (ui_event_kind(event)) {
    case UI_EVENT_MOVED:
        if (item >= MENU_CHAR_CELLS) break;
        if (d->marker) spr_set_position(d->marker, menu_char_cell_pos[item].x, menu_char_cell_pos[item].y);
        show_character(d, menu_char_cell_character[item]);
        break;
    case UI_EVENT_BACK: d->done = 1; break;
    default: break;
    }
}

void build_page(olmenu_profile_t* d) {
    menu_sets_load("select");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    for (int32_t c = 0; c < MENU_CHAR_CELLS; ++c) {
        ui_menu_add_placeholder(layer, c);
        const int8_t* l = menu_char_cell_links[c];
        ui_menu_item_set_links(layer, c, l[0], l[1], l[2], l[3]);
    }
    ui_menu_add_image(layer, {menu_char_frame_pos.x, menu_char_frame_pos.y, 200}, {MENU_SET_OWN, IMG_SEL_FRAME});
    // The grid's characters, as character select shows them: whose figures the lines show.
    for (int32_t c = 0; c < MENU_CHAR_EXTRA_CELL; ++c) menu_char_add_cell(layer, c, content_sel_cell(menu_char_cell_character[c]));
    if (d->stats[HIDDEN_CHARACTER][OLMENU_STAT_PLAYED] > 0) {
        const menu_char_pos_t& p = menu_char_cell_pos[MENU_CHAR_EXTRA_CELL];
        ui_menu_add_image(layer, {p.x, p.y, 210}, {UI_SET_MENU, IMG_OL_CHAR10_PLAYED});
    }
    for (int32_t i = 0; i < OLMENU_PROFILE_LINES; ++i) {
        std::snprintf(d->values[i], sizeof d->values[i], "0");
        // The tally row's panel ends at the screen's right edge, clear of the grid's extra cell,
        // and holds both of its texts.
        ui_tally_row_create(d->lines[i], layer, i, loc_get(kLabels[i]), d->values[i]);
    }
    // The panel sits below the back hint in the top left corner.
    svc_profile_t profile = {};
    if (svc_table.app_get_local_profile(&profile)) olmenu_player_panel(layer, &d->panel, 0, &profile, 0, kPanelY);
    ui_hint_set(layer, 2, 5, loc_get(TXT_OL_PROFILE_HINT_BACK));
    const menu_char_pos_t& first = menu_char_cell_pos[0];
    d->marker = ui_menu_add_image(layer, {first.x, first.y, 251}, {MENU_SET_OWN, IMG_SEL_MARKER_P1});
    // The cursor starts on cell 0, whose character the lines show from the start.
    ui_menu_select(layer, 0, 0);
    show_character(d, menu_char_cell_character[0]);
    layer->callback = profile_event;
    layer->user = d;
}

int32_t profile_init(screen_inst_t* inst) {
    scr_log_start("online_profile");
    auto* d = static_cast<olmenu_profile_t*>(scr_alloc_data(inst, sizeof(olmenu_profile_t)));
    if (!d) return 0;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->shown = -1;
    load_stats(d);
    build_page(d);
    ui_fade_start(UI_FADE_IRIS_IN);
    return 1;
}

int32_t profile_update(screen_inst_t* inst) { return static_cast<olmenu_profile_t*>(scr_get_data(inst))->done; }

}  // namespace

const screen_desc_t olmenu_profile_screen = {profile_init, profile_update, olmenu_exit_to_hub};
