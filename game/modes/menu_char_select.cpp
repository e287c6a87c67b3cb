/*
 * Runs the character pick for local, training, arcade and online play. The widget's events reach a
 * handler chosen by game mode: a move changes that side's panel and a confirm stores its pick,
 * while menu_char_select_update reads the resulting flags once a tick and steps the state towards
 * an exit code. Online, the peer's cursor and pick are polled and replayed through the same widget
 * calls, so both sides share one path. Handlers and update work on one menu_char_select_t, zeroed
 * by init, and exit copies the picks into game before it empties the screen's arena.
 */
#include "modes/menu_char_select.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/game.h"
#include "engine/log.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "match/match.h"
#include "modes/arcade_ladder.h"
#include "modes/menu_common.h"
#include "modes/menu_court_select.h"
#include "modes/menu_main.h"
#include "modes/menu_versus.h"
#include "netplay/svc.h"

// Indexed by cell and giving a character, so a cell number must go through here before it indexes
// a character table: cell 2 holds character 3. Character 11, the alternate, stands in no cell and
// is reached only in menu_char_confirm.
const int32_t menu_char_cell_character[MENU_CHAR_CELLS] = {8, 5, 3, 6, 4, 1, 0, 2, 7, 9, 12, 13, 10};
const menu_char_pos_t menu_char_frame_pos = {955, 613};
// Two columns 155 apart and six rows 129 apart, even cells on the left, with y growing upwards, so
// cell 0 is top left. Cell 12 stands alone in a third column, level with cells 4 and 5.
const menu_char_pos_t menu_char_cell_pos[MENU_CHAR_CELLS] = {
    {800, 936}, {955, 936}, {800, 807}, {955, 807}, {800, 678}, {955, 678}, {800, 549},
    {955, 549}, {800, 420}, {955, 420}, {800, 291}, {955, 291}, {1110, 678},
};
// Neighbours in the order up, down, left, right, -1 for none: from cell 0, down is 2 and right is
// 1. Cell 12 has ways out, but no other row leads to it, so these links alone cannot reach it.
const int8_t menu_char_cell_links[MENU_CHAR_CELLS][4] = {
    {-1, 2, -1, 1}, {-1, 3, 0, -1}, {0, 4, -1, 3}, {1, 5, 2, -1}, {2, 6, -1, 5}, {3, 7, 4, -1}, {4, 8, -1, 7},
    {5, 9, 6, -1},  {6, 10, -1, 9}, {7, 11, 8, -1}, {8, -1, -1, 11}, {9, -1, 10, -1}, {3, 5, 5, -1},
};
const uint8_t menu_char_bar_value[14] = {48, 71, 20, 84, 60, 108, 76, 34, 115, 64, 64, 84, 70, 38};

namespace {

// A character's select cue is 17 x character + 12, so character 3 plays cue 63 and the alternate,
// 11, plays 199. PICK_CODE 0 marks this phase in the netplay calls; court select uses 1.
enum { MUSIC_MENU = 368, CUE_REVEAL = 174, CHARACTER_CUES = 17, CUE_SELECT_VOICE = 12, SHARED_CHARACTER = 3,
       HIDDEN_CHARACTER = 10, PICK_CODE = 0, ONLINE_REMOTE_PAD = 3, LOBBY_MATCH = 4, LOBBY_NOTICE_SELECT = 5 };
constexpr int32_t SLIDE_TICKS = 6, LEAVE_TICKS = 6, ARCADE_WAIT_TICKS = 30;
enum exit_code : int32_t { EXIT_NONE = 0, EXIT_MAIN = 1, EXIT_COURT = 2, EXIT_ARCADE = 3, EXIT_TRAINING = 4, EXIT_VERSUS = 5 };

constexpr menu_char_pos_t kPortraitHome[2] = {{330, 604}, {1590, 604}};
constexpr int16_t kPlateX[2] = {150, 1770};
constexpr int16_t kBannerY = 830;  // above the portrait, below the hints' plates
constexpr menu_char_pos_t kNamePos[2] = {{510, 320}, {1410, 320}};
constexpr menu_char_pos_t kBarPos[2] = {{294, 155}, {1625, 155}};
// Indexed by the game mode, like kHandlers, so a mode's number must stay within 0 to 4.
constexpr float kRingBand[5] = {0, 4, 1, 2, 7};
// The title above the roster's frame.
constexpr int16_t kTitleY = 1020;
// A cell's name on its lower third, the plate's name, the hint above the title.
constexpr uint16_t kCellNameSize = 28, kPlateNameSize = 44, kHintSize = 36;
constexpr int16_t kCellNameDrop = content_sel_cell_height / 2 - 20, kHintY = 1058;
constexpr uint32_t kInk = 0, kPaper = 3;  // colour presets

bool computer(int32_t side) { return game->side_control[side] == GAME_SIDE_COMPUTER; }

bool online() { return game_mode_get() == GAME_MODE_ONLINE; }
// Online: the local place's side (the other side's cursor moves by messages only).
int32_t online_local() { return match_setup_online_get()->online.local_place & 1; }

// The one side that plays in arcade, or -1 in the other modes; callers take a negative value to
// mean that both sides have a panel.
int32_t local_side() { return game_mode_get() == GAME_MODE_ARCADE ? match_setup_get()->arcade.local_side & 1 : -1; }

bool has_panel(int32_t side) { return local_side() < 0 || local_side() == side; }

// The portrait slides in from 160 px outside while it fades in (owner words: tick, side).
int32_t menu_char_name_slide_cb(sprite_t* s, int32_t, int32_t) {
    const int32_t side = s->owner_word[1];
    // The tick is raised before use, so the steps run from 1 to 6. For side 0, step 1 gives x =
    // 330 - 160 x 5 / 6, about 197, at alpha 1/6; step 6 gives x = 330 at full alpha, and the
    // callback then removes itself.
    const int32_t t = s->owner_word[0] < SLIDE_TICKS ? ++s->owner_word[0] : SLIDE_TICKS;
    const float from = side == 0 ? -160.0f : 160.0f;
    spr_set_position(s, kPortraitHome[side].x + from * float(SLIDE_TICKS - t) / SLIDE_TICKS, kPortraitHome[side].y - 64.0f);
    spr_set_alpha(s, float(t) / SLIDE_TICKS);
    if (t >= SLIDE_TICKS) spr_set_callback(s, nullptr, nullptr);
    return 1;
}

// The null tests matter in arcade, where only the local side gets a panel and the other side's
// sprite pointers stay null from init.
void show_character(menu_char_side_t* p, int32_t side, int32_t character) {
    p->shown = character;
    if (p->portrait) spr_set_image(p->portrait, content_sel_portrait(character, side));
    if (p->plate) spr_set_image(p->plate, content_sel_plate(character));
    if (p->name) spr_set_image(p->name, content_sel_name(character));
    if (p->plate_name) spr_set_text(p->plate_name, arcade_short_names[character]);
}

void menu_char_show_cell(menu_char_select_t* d, int32_t side, int32_t cell) {
    menu_char_side_t* p = &d->sides[side];
    if (p->marker) spr_set_position(p->marker, menu_char_cell_pos[cell].x, menu_char_cell_pos[cell].y);
    const int32_t character = menu_char_cell_character[cell];
    show_character(p, side, character);
    if (p->portrait) {
        // The slide starts over for each cell shown. Its first step is run at once so that the new
        // picture does not appear at the old position and alpha, then the counter goes back to 0
        // so the callback still counts its own six steps.
        p->portrait->owner_word[0] = 0;
        p->portrait->owner_word[1] = side;
        spr_set_callback(p->portrait, menu_char_name_slide_cb, nullptr);
        menu_char_name_slide_cb(p->portrait, 0, 0);
        p->portrait->owner_word[0] = 0;
    }
    if (p->bar) p->bar->owner_word[1] = menu_char_bar_value[character];
}

// The extra cell a remote player has reached is revealed locally too.
void reveal_for_peer(menu_char_select_t* d, int32_t cell) {
    // The counter is set to the threshold and the cell is not added here: on_event_common calls
    // menu_char_reveal_tick next, which takes it to 411 and does the reveal.
    if (menu_char_cell_character[cell] != HIDDEN_CHARACTER || !svc_table.netplay_peers_connected()) return;
    d->reveal = MENU_CHAR_REVEAL_AT;
}


void menu_char_reveal_tick(menu_char_select_t* d) {
    if (d->extra_shown) return;
    // Each move adds 11 and the update takes off 1 a tick, so only quick moves add up. Moves 5
    // ticks apart gain 6 each, while moves 11 ticks apart gain nothing; with no ticks between, the
    // 37th move reaches 407 and passes 400.
    d->reveal = uint16_t(d->reveal + MENU_CHAR_REVEAL_STEP);
    if (d->reveal < MENU_CHAR_REVEAL_AT) return;
    ui_menu_t* layer = ui_layer();
    d->extra_cell = menu_char_add_cell(layer, MENU_CHAR_EXTRA_CELL, IMG_SEL_EXTRA_CELL);
    menu_flash_start(d->extra_cell);
    ui_menu_link_grid_extra(layer);
    menu_cue(CUE_REVEAL);
    d->extra_shown = 1;
}

void menu_char_confirm(menu_char_select_t* d, int32_t side, int32_t cell) {
    // The first confirm of a side counts and later ones are dropped, so its cue and the online
    // load happen once.
    if (d->has_picked[side]) return;
    menu_char_side_t* p = &d->sides[side];
    int32_t character = menu_char_cell_character[cell];
    // For the remote side no held key is read; the alternate comes from alternate[side], which
    // online_step must store before it confirms for that side.
    if (online() && side != online_local()) {
        // The remote side's alternate arrives as its cursor value 13 + cell.
        if (d->alternate[side] >= MENU_CHAR_CELLS) {
            character = MENU_CHAR_ALTERNATE;
            show_character(p, side, character);
        }
    } else if (character == SHARED_CHARACTER) {
        // The computer's character is picked with the other side's pad, so that is the pad whose
        // left key counts. Holding left on cell 2 stores 2 + 13 = 15 and turns character 3 into
        // 11.
        const int32_t pad = computer(side) ? 1 - side : side;
        if (game->pads[pad].held & INPUT_MENU_LEFT) {
            d->alternate[side] = cell + MENU_CHAR_CELLS;
            character = MENU_CHAR_ALTERNATE;
            show_character(p, side, character);
        }
    }
    if (online()) {
        // The match needs the picked character's sets: loaded now, while the screen waits for
        // the other side, rather than all at the match's start.
        match_character_sets_load(side, character);
    }
    menu_cue(CHARACTER_CUES * character + CUE_SELECT_VOICE);
    if (p->portrait) {
        // The flash takes over both the callback and owner_word[0] from a slide that may still be
        // running, so the portrait is first put at its final place and alpha; otherwise it would
        // stay where the slide stopped.
        spr_set_position(p->portrait, kPortraitHome[side].x, kPortraitHome[side].y - 64.0f);
        spr_set_alpha(p->portrait, 1.0f);
        menu_flash_start(p->portrait);
    }
    menu_blink_stop(p->marker);
    p->picked = character;
    d->has_picked[side] = 1;
    if (d->computer_hint && computer(side)) spr_set_visible(d->computer_hint, 0);
    if (online() && side != online_local()) LOG("online: remote character pick cell %d character %d", int(cell), int(character));
}

void menu_char_random_move(menu_char_select_t* d, int32_t cursor) {
    ui_menu_t* layer = ui_layer();
    const int32_t cell = layer->cursor_item[cursor];
    // Until the extra cell is shown the draw covers cells 0 to 11, so a random move cannot land on
    // the hidden one.
    ui_menu_select(layer, cursor, menu_random_cell(&d->random, cell, d->extra_shown ? MENU_CHAR_CELLS : MENU_CHAR_CELLS - 1));
}

// The offline handlers: versus and training, and arcade; they differ in the back code and in
// what happens after a pick.
void on_event_common(ui_menu_t* menu, uint64_t event, menu_char_select_t* d) {
    const int32_t cursor = int32_t(ui_event_cursor(event)) & 1;
    switch (ui_event_kind(event)) {
    case UI_EVENT_MOVED:
        if (ui_event_item(event) < MENU_CHAR_CELLS) {
            menu_char_show_cell(d, cursor, int32_t(ui_event_item(event)));
            // Order matters: with a peer connected, arriving on the extra cell fills the counter,
            // and the call after it then reveals the cell within the same event.
            reveal_for_peer(d, int32_t(ui_event_item(event)));
            menu_char_reveal_tick(d);
            if (online() && cursor == online_local()) svc_table.netplay_send_cursor(PICK_CODE, int32_t(ui_event_item(event)));
            else if (online()) LOG("online: remote character cursor on cell %d", int(ui_event_item(event)));
        }
        break;
    case UI_EVENT_CONFIRMED: menu_char_confirm(d, cursor, int32_t(ui_event_item(event))); break;
    case UI_EVENT_ACTION_8:
        // A cursor with no pad, such as the computer's before the hand-over, does not move at
        // random.
        if (menu->cursor_pad[cursor]) menu_char_random_move(d, cursor);
        break;
    default: break;
    }
}

void menu_char_select_on_event(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_char_select_t*>(user);
    on_event_common(menu, event, d);
    if (ui_event_kind(event) == UI_EVENT_BACK)
        d->exit_code = game_mode_get() == GAME_MODE_TRAINING ? EXIT_TRAINING : EXIT_VERSUS;
    if (ui_event_kind(event) == UI_EVENT_CONFIRMED) {
        // A confirm on the computer's own cursor finds a player on the other side and hands
        // nothing over.
        const int32_t side = int32_t(ui_event_cursor(event)) & 1;
        // The pad moves to the computer's cursor on the next tick: bound now, the same confirm
        // would go on to pick the computer's character in this input pass.
        if (computer(1 - side)) d->hand_over = int8_t(side);
    }
}

void menu_char_select_on_event_arcade(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_char_select_t*>(user);
    on_event_common(menu, event, d);
    if (ui_event_kind(event) == UI_EVENT_BACK) d->exit_code = EXIT_MAIN;
}

// Online: no back; the local pick is announced (an alternate first as its cursor value).
void menu_char_select_on_event_online(ui_menu_t* menu, uint64_t event, void* user) {
    auto* d = static_cast<menu_char_select_t*>(user);
    const int32_t local = online_local();
    // Decided before the common handler runs, because that sets has_picked; afterwards a first
    // confirm could not be told from a repeated one, and the choice would be sent again.
    const bool local_pick = ui_event_kind(event) == UI_EVENT_CONFIRMED && (int32_t(ui_event_cursor(event)) & 1) == local &&
                            !d->has_picked[local];
    on_event_common(menu, event, d);
    if (!local_pick || !d->has_picked[local]) return;
    // Sent before the choice so that the peer can hold the alternate's value, 15 for cell 2, when
    // it acts on the pick.
    if (d->alternate[local] >= MENU_CHAR_CELLS) svc_table.netplay_send_cursor(PICK_CODE, d->alternate[local]);
    svc_table.netplay_send_choice(PICK_CODE, 1);
}

const ui_menu_event_fn kHandlers[5] = {nullptr, menu_char_select_on_event_online, menu_char_select_on_event,
                                       menu_char_select_on_event_arcade, menu_char_select_on_event};

sprite_t* panel_image(ui_menu_t* layer, int16_t x, int16_t y, int16_t depth, uint32_t hash) {
    return ui_menu_add_image(layer, {x, y, depth}, {MENU_SET_OWN, hash});
}

// Pictures start as character 0 and are replaced when a cell is shown. Marker and cursor both
// start on the cell with the side's number, and the side also sets the blink's phase, so two
// markers on one cell take turns.
void menu_char_side_build(menu_char_select_t* d, int32_t side) {
    ui_menu_t* layer = ui_layer();
    menu_char_side_t* p = &d->sides[side];
    p->banner = panel_image(layer, kPlateX[side], kBannerY, 195, side == 0 ? IMG_SEL_BANNER_0 : IMG_SEL_BANNER_1);
    p->plate = panel_image(layer, kPlateX[side], 230, 196, content_sel_plate(0));
    p->plate_name = menu_fitted_text(layer, kPlateX[side], 230, kPlateNameSize, content_sel_plate_width - 24, kPaper, arcade_short_names[0]);
    p->name = panel_image(layer, kNamePos[side].x, kNamePos[side].y, 200, content_sel_name(0));
    p->bar = panel_image(layer, kBarPos[side].x, kBarPos[side].y, 199, IMG_SEL_STAT_BAR);
    menu_stat_bar_setup(p->bar, side, 0);
    p->backing = panel_image(layer, kBarPos[side].x, kBarPos[side].y, 200, IMG_SEL_BACKING);
    const uint32_t marker = computer(side) ? IMG_SEL_MARKER_CPU : side == 0 ? IMG_SEL_MARKER_P1 : IMG_SEL_MARKER_P2;
    p->marker = panel_image(layer, menu_char_cell_pos[side].x, menu_char_cell_pos[side].y, 251, marker);
    menu_blink_start(p->marker, side);
    p->portrait = panel_image(layer, kPortraitHome[side].x, int16_t(kPortraitHome[side].y - 64), 198, content_sel_portrait(0, side));
}

void menu_char_select_build(menu_char_select_t* d) {
    const int32_t mode = game_mode_get();
    menu_sets_load("select");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PICTURE);
    ui_ring_set(kRingBand[mode]);
    layer->callback = kHandlers[mode];
    // The handler reads d through user, so both are set before the cursors are placed at the end,
    // which reports moves to it.
    layer->user = d;
    layer->separate_cursors = 1;
    // Thirteen items are made although twelve are drawn below: an item's number is its cell's
    // number, so the hidden cell's place is reserved here.
    for (int32_t c = 0; c < MENU_CHAR_CELLS; ++c) {
        ui_menu_add_placeholder(layer, c);
        const int8_t* l = menu_char_cell_links[c];
        ui_menu_item_set_links(layer, c, l[0], l[1], l[2], l[3]);
        layer->items[c].state |= UI_ITEM_SILENT;
    }
    panel_image(layer, menu_char_frame_pos.x, menu_char_frame_pos.y, 200, IMG_SEL_FRAME);
    for (int32_t c = 0; c < MENU_CHAR_EXTRA_CELL; ++c) menu_char_add_cell(layer, c, content_sel_cell(menu_char_cell_character[c]));
    for (int32_t side = 0; side < 2; ++side)
        if (has_panel(side)) menu_char_side_build(d, side);
    panel_image(layer, 960, kTitleY, 300, IMG_SEL_TITLE);
    d->computer_hint = menu_fitted_text(layer, 960, kHintY, kHintSize, 1180, kInk, loc_get(TXT_SEL_COMPUTER_PICK));
    if (d->computer_hint) spr_set_visible(d->computer_hint, 0);
    if (!online()) ui_hint_set(layer, 2, 5, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_MENU_SELECT));
    ui_hint_set(layer, 4, 8, loc_get(TXT_MENU_RANDOM));
    if (online()) {
        olmenu_versus_panel(layer, &d->online, &d->countdown, PICK_CODE);
        const int32_t s = online_local();
        ui_menu_bind_pad(layer, s, UI_MENU_PAD_ONLINE);
        ui_menu_bind_pad(layer, 1 - s, ONLINE_REMOTE_PAD);
        ui_menu_select(layer, s, s);
        ui_menu_select(layer, 1 - s, 1 - s);
        return;
    }
    if (local_side() >= 0) {
        const int32_t s = local_side();
        // Only the local side's cursor gets a pad and a cell; pad 0 means none, and pad numbers
        // run from 1, so side 0 uses pad 1.
        ui_menu_bind_pad(layer, 1 - s, 0);
        ui_menu_bind_pad(layer, s, uint32_t(s + 1));
        ui_menu_select(layer, s, s);
        return;
    }
    for (int32_t j = 0; j < 2; ++j) {
        ui_menu_bind_pad(layer, j, computer(j) ? 0 : uint32_t(j + 1));
        ui_menu_select(layer, j, j);
    }
}

int32_t menu_char_select_init(screen_inst_t* inst) {
    scr_log_start("charselect");
    auto* d = static_cast<menu_char_select_t*>(scr_alloc_data(inst, sizeof(menu_char_select_t)));
    if (!d) return 0;
    std::memset(d, 0, sizeof *d);
    d->random = static_cast<rnd_lfsr_t>(game_tick_count());
    // An LFSR started at zero stays at zero, so a zero tick count is replaced.
    if (d->random == 0) d->random = 0xC5C5;
    // The zeroed block would read as character 0 picked and side 0 handing over, so these start at
    // -1.
    d->sides[0].picked = d->sides[1].picked = -1;
    d->hand_over = -1;
    if (online()) {
        svc_table.session_clear_score();
        svc_table.netplay_set_match_phase(1);
        if (!svc_table.netplay_is_host()) svc_table.netplay_send_cancel(PICK_CODE);
        if (match_setup_online_get()->online.match_kind == LOBBY_MATCH) svc_table.lobby_notify(LOBBY_NOTICE_SELECT);
    }
    menu_char_select_build(d);
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(false);
    ui_fade_reverse();
    return 1;
}

// Arcade needs one pick, since only the local side has a pad. Online falls to the default, because
// online_step decides there instead.
bool choosing_done(const menu_char_select_t* d) {
    switch (game_mode_get()) {
    case GAME_MODE_LOCAL:
    case GAME_MODE_TRAINING: return d->has_picked[0] && d->has_picked[1];
    case GAME_MODE_ARCADE: return d->has_picked[0] || d->has_picked[1];
    default: return false;
    }
}

// One tick of the online exchange; true when both programs report the pick phase complete.
bool online_step(menu_char_select_t* d) {
    ui_menu_t* layer = ui_layer();
    const int32_t local = online_local(), remote = local ^ 1;
    // The host announces ready once, when both picks have reached this program; ready_sent keeps
    // it from repeating each tick.
    if (svc_table.netplay_is_host() && !d->ready_sent && d->has_picked[0] && d->has_picked[1]) {
        svc_table.netplay_send_ready(PICK_CODE);
        d->ready_sent = 1;
    }
    olmenu_countdown_tick(&d->countdown);
    olmenu_versus_panel_tick(&d->online);
    if (!d->has_picked[remote]) {
        const int32_t value = svc_table.netplay_get_pick(PICK_CODE, remote);
        const int32_t cell = olmenu_remote_char_cell(value);
        if (cell >= 0) {
            // Stored ahead of the confirm below, which reads it: a value of 15 is kept as the
            // alternate, a plain cell number leaves 0.
            d->alternate[remote] = value >= MENU_CHAR_CELLS ? value : 0;
            ui_menu_select(layer, remote, cell);
        }
        if (svc_table.netplay_get_pick_b(PICK_CODE, remote) && layer->cursor_item[remote] >= 0) ui_menu_confirm(layer, remote);
    }
    // When the countdown ends, the cell under the local cursor is confirmed for the player.
    if (olmenu_countdown_done(&d->countdown) && !d->has_picked[local]) ui_menu_confirm(layer, local);
    return svc_table.netplay_get_pick_flag(PICK_CODE) != 0;
}

int32_t menu_char_select_update(screen_inst_t* inst) {
    auto* d = static_cast<menu_char_select_t*>(scr_get_data(inst));
    switch (d->state) {
    case 0:
        // The player's pad number goes to the other cursor: after side 0 picks, cursor 1 gets pad
        // 1. The request is then cleared, so it is carried out once.
        if (d->hand_over >= 0) {
            ui_menu_bind_pad(ui_layer(), 1 - d->hand_over, uint32_t(d->hand_over + 1));
            if (d->computer_hint) spr_set_visible(d->computer_hint, 1);
            d->hand_over = -1;
        }
        if (online() ? online_step(d) : choosing_done(d)) {
            if (online()) olmenu_countdown_stop(&d->countdown);
            d->count = 0;
            d->state = game_mode_get() == GAME_MODE_ARCADE ? 1 : 3;
        }
        // The decay that makes slow moves fall short of the reveal; it runs only while choosing.
        if (d->reveal > 0) --d->reveal;
        break;
    case 1:
        if (++d->count >= ARCADE_WAIT_TICKS) {
            ui_fade_start(UI_FADE_IRIS_OUT);
            d->state = 2;
        }
        break;
    case 2:
        if (!ui_fade_busy()) d->exit_code = EXIT_ARCADE;
        break;
    default:
        ++d->count;
        // Alpha falls from 5/6 to 0 over six ticks, and the exit code is set on the tick that
        // reaches 0.
        if (d->count <= LEAVE_TICKS) ui_menu_set_alpha(ui_layer(), float(LEAVE_TICKS - d->count) / LEAVE_TICKS);
        if (d->count >= LEAVE_TICKS) d->exit_code = EXIT_COURT;
        break;
    }
    // A back sets the code in the event handler, so the screen ends here without passing through
    // the leaving states.
    return d->exit_code != EXIT_NONE ? 1 : 0;
}

int32_t menu_char_select_exit(screen_inst_t* inst) {
    auto* d = static_cast<menu_char_select_t*>(scr_get_data(inst));
    switch (d ? d->exit_code : EXIT_MAIN) {
    case EXIT_COURT:
        game->character[0] = d->sides[0].picked;
        game->character[1] = d->sides[1].picked;
        scr_set_next(&menu_court_select_screen);
        break;
    case EXIT_ARCADE: {
        snd_music_stop();
        const int32_t s = local_side() < 0 ? 0 : local_side();
        // Only the local side's character is written; the other side's is not touched here.
        game->character[s] = d->sides[s].picked;
        scr_set_next(&arcade_opening_screen);
        break;
    }
    case EXIT_TRAINING: scr_set_next(&menu_training_screen); break;
    case EXIT_VERSUS: scr_set_next(&menu_versus_screen); break;
    default: scr_set_next(&menu_main_screen); break;
    }
    svc_table.netplay_clear_picks(PICK_CODE);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

sprite_t* menu_char_add_cell(ui_menu_t* layer, int32_t cell, uint32_t image) {
    const menu_char_pos_t at = menu_char_cell_pos[cell];
    sprite_t* s = ui_menu_add_image(layer, {at.x, at.y, 201}, {MENU_SET_OWN, image});
    menu_fitted_text(layer, at.x, int16_t(at.y - kCellNameDrop), kCellNameSize, content_sel_cell_width - 12, kInk,
                     arcade_short_names[menu_char_cell_character[cell]]);
    return s;
}

void menu_stat_bar_setup(sprite_t* bar, int32_t side, int32_t value) {
    if (!bar) return;
    bar->kind = SPR_KIND_BAR;
    // Shown and target start equal, so the bar begins at rest; the update is run once below so
    // that the bar is already cut to its value.
    bar->owner_word[0] = value;
    bar->owner_word[1] = value;
    bar->owner[0] = uint8_t(side);
    spr_set_position(bar, kBarPos[side & 1].x, kBarPos[side & 1].y);
    if (side == 1) spr_set_flip(bar, 1, 0);
    spr_set_callback(bar, menu_stat_bar_update, nullptr);
    menu_stat_bar_update(bar, 0, 0);
}

// The bar stays in place and draws the left value / 128 of its image, texture and width alike;
// side 1's is mirrored about its centre, so it grows from its right end.
int32_t menu_stat_bar_update(sprite_t* bar, int32_t, int32_t) {
    int32_t& shown = bar->owner_word[0];
    const int32_t target = bar->owner_word[1];
    const int32_t gap = target - shown;
    // From 0 to 71 takes 16 steps of 4, down to a gap of 7, then 7 steps of 1: 23 ticks. The
    // smaller of gap and step is used, so the value lands on the target without passing it.
    const int32_t step = gap > 8 || gap < -8 ? 4 : 1;
    if (gap > 0) shown += gap < step ? gap : step;
    if (gap < 0) shown -= -gap < step ? -gap : step;
    // The full quad is rebuilt on each call and then cut, so cuts do not build up from tick to
    // tick; if the build fails nothing is cut.
    if (!spr_build_image(bar)) return 1;
    float* q = bar->quad;  // strip of four {x, y, u, v}: left bottom, right bottom, left top, right top
    const float fraction = float(shown) / 128.0f;
    // Position and texture shrink by the same fraction, so the picture is cropped, not squeezed:
    // 64 keeps half of both.
    const float x1 = q[0] + (q[4] - q[0]) * fraction, u1 = q[2] + (q[6] - q[2]) * fraction;
    q[4] = q[12] = x1;
    q[6] = q[14] = u1;
    return 1;
}

const screen_desc_t menu_char_select_screen = {menu_char_select_init, menu_char_select_update, menu_char_select_exit};
