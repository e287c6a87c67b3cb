#include "engine/game.h"

#include <cstring>

#include "engine/content_keys_base.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_mesh.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/stats.h"
#include "engine/scr.h"
#include "engine/spr_set.h"
#include "engine/sprite.h"
#include "engine/ui.h"
#include "netplay/svc.h"
#include "platform/sys.h"

game_record_t* game = nullptr;

namespace {

// Steps of start-up and of the tick that call into other modules, one named call site each.
void load_ui_font(game_record_t* g, mem_arena_t* temp) {   // first UI font, MF2RegularComplete.fnt; its page later
    font_set_texture_hooks(&font_gl_hooks);
    font_load(&g->ui_font, temp, FONT_UI_PATH, false);
    spr_fonts = &g->ui_font;
    spr_font_count = 1;
}
void start_input(game_record_t* g) {                // pad and keyboard binding tables
    const input_state_t input = {g->device, g->bindings, &g->input_paused, sys_platform.cap_keyboard_player,
                                 sys_platform.cap_swap_confirm, sys_platform.cap_pad_icons};
    input_start(&input);
}
void load_button_icons(game_record_t*) {             // the hints' pad and key icons
    spr_set_load(UI_SET_PAD_ICONS, "ui", "pads");
    spr_set_load(UI_SET_KEY_ICONS, "ui", "keys");
}
void load_progress(game_record_t*) { save_progress_read(); }  // Progress.bin, or defaults written
uint8_t load_settings(game_record_t* g) {                // Settings.bin; returns byte 13
    save_state.bindings = {{g->bindings[GAME_BIND_PAD0].binding, g->bindings[GAME_BIND_PAD1].binding,
                            g->bindings[GAME_BIND_KEYBOARD].binding}};
    stats_sides = {&g->court, g->side_control};
    save_settings_read();
    return save_settings_get()->online_delay;
}
bool settings_windowed(game_record_t*) { return save_settings_get()->windowed != 0; }

// The window's mode as the last tick saw it. A switch made outside the options (Alt+Enter) is
// kept in the settings and written at once, so that the next start opens the window as it was left.
uint8_t window_mode_seen;

void follow_window_mode() {
    const uint8_t windowed = sys_window_is_windowed() ? 1 : 0;
    if (windowed == window_mode_seen) return;
    window_mode_seen = windowed;
    save_settings_t* s = save_settings_get();
    if (s->windowed == windowed) return;
    s->windowed = windowed;
    save_settings_write();
}
bool game_mode_online() { return game_mode_get() == GAME_MODE_ONLINE; }
void set_game_mode_front_end() { game_mode_set(GAME_MODE_FRONT_END); }
bool setup_notice_pending() { return match_setup_online_get()->online.notice_pending != 0; }
bool setup_in_match() { return match_setup_online_get()->online.in_match != 0; }
void setup_mark_other_left() {                           // clears notice, sets left-side bit
    match_setup_online_t& m = match_setup_online_get()->online;
    m.notice_pending = 0;
    m.left_sides |= static_cast<uint8_t>(1u << (1 - (m.local_place & 1)));
}

const gfx_target_desc_t kTargets[] = {{GFX_TARGET_WIDTH, GFX_TARGET_HEIGHT, 1}};

enum { CONNECTION_READY = 4, PARTY_STATE_IDLE = 5 };

void online_watchdog(game_record_t* g) {
    if (svc_table.app_get_state() != CONNECTION_READY) {
        if (g->screen) {
            g->screen->exit(g->screen);
            scr_inst_free(g->screen);
            g->screen = nullptr;
        }
        g->next_screen = scr_registered(SCR_ID_ONLINE_ERROR);
        return;
    }
    // A pending invitation while the party is busy leaves the session; otherwise (nothing pending
    // or the party idle) the other player's departure is looked at.
    if (svc_table.party_has_pending() && svc_table.party_get_mode() != 0 && svc_table.party_is_busy() &&
        svc_table.party_get_state() != PARTY_STATE_IDLE) {
        svc_table.netplay_leave_session();
    } else if (setup_notice_pending() && !svc_table.netplay_peers_connected()) {
        if (setup_in_match()) setup_mark_other_left();
        else if (const screen_desc_t* notice = scr_registered(SCR_ID_ONLINE_NOTICE)) scr_switch_now(notice);
    }
}

// An invitation waiting: the connect screen takes it, at once unless it, the hub or the boot
// screen runs.
void invitation_pull(game_record_t* g) {
    if (!svc_table.party_has_pending()) return;
    const screen_desc_t* connect = scr_registered(SCR_ID_ONLINE_CONNECT);
    if (!connect) return;
    if (g->screen) {
        if (!scr_runs(g->screen, connect) && !scr_runs(g->screen, scr_registered(SCR_ID_ONLINE_HUB)) &&
            !scr_runs(g->screen, scr_registered(SCR_ID_BOOT))) {
            scr_switch_now(connect);
            set_game_mode_front_end();
        }
    } else if (!g->next_screen) {
        g->next_screen = connect;
        set_game_mode_front_end();
    }
}

}  // namespace

void game_apply_delay_setting(uint8_t value) {
    if (value == 0) {
        svc_table.netplay_set_option(2);
        svc_table.netplay_set_delay_a(1);
        svc_table.netplay_set_delay_b(5);
    } else {
        svc_table.netplay_set_option(1);
        svc_table.netplay_set_delay_a(value);
    }
}

void game_load_assets(game_record_t* g, mem_arena_t* temp) {
    // The UI font's tables are carved from the block here, before the screen arena takes the rest;
    // its page texture loads in game_init_late.
    void* tick = mem_arena_alloc(temp, GAME_TICK_ARENA_SIZE, 4);
    mem_arena_init(&g->tick_arena, tick, tick ? static_cast<uint64_t>(GAME_TICK_ARENA_SIZE) : 0u);
    loc_load(&g->text, temp, LOC_TEXT_PATH);
    loc_use(&g->text);
    load_ui_font(g, temp);
    uint64_t rest = mem_arena_remaining(temp, 4);
    mem_arena_init(&g->screen_arena, mem_arena_alloc(temp, rest, 4), rest);
    game_load_mesh(g->disc_mesh, CONTENT_DIR CONTENT_DISC_MESH);
    g->rules.time_limit = 90;
    g->rules.points = 15;
    g->rules.sets = 2;
}

void game_assign_devices(game_record_t* g, const sys_input_t* input) {
    if (input->pads[0].connected) {
        g->device[0] = GAME_DEVICE_PAD0;
        g->device[1] = input->pads[1].connected ? GAME_DEVICE_PAD1
                                                : (sys_platform.cap_keyboard_player ? GAME_DEVICE_KEYBOARD : GAME_DEVICE_NONE);
    } else {
        g->device[0] = sys_platform.cap_keyboard_player ? GAME_DEVICE_KEYBOARD : GAME_DEVICE_NONE;
        g->device[1] = GAME_DEVICE_NONE;
    }
}

void game_init(game_memory_t* memory, sys_input_t* input) {
    gfx_targets_create(kTargets, 1);
    game = reinterpret_cast<game_record_t*>(memory->base);
    std::memset(game, 0, sizeof *game);
    mem_arena_t temp;
    mem_arena_init(&temp, memory->base + GAME_RECORD_SIZE, memory->size - GAME_RECORD_SIZE);
    game_load_assets(game, &temp);
    game_assign_devices(game, input);
    for (game_binding_rec_t& b : game->bindings) b.last_raw = -1;
    start_input(game);
    load_progress(game);
    uint8_t delay = load_settings(game);
    game_apply_delay_setting(delay);
    if (settings_windowed(game) != sys_window_is_windowed()) sys_window_toggle_fullscreen();
    window_mode_seen = sys_window_is_windowed() ? 1 : 0;
    ui_init();
    game->title_variety = static_cast<uint8_t>((sys_time_ms() & 255u) % 6u);
    game->next_screen = scr_registered(SCR_ID_BOOT);
    LOG("game_init");
}

void game_init_late(game_memory_t* memory) {
    game_record_t* g = reinterpret_cast<game_record_t*>(memory->base);
    font_load_page(&g->ui_font);
    font_outline_init();
    load_button_icons(g);
    LOG("game_init_late");
}

void game_tick(game_memory_t* memory, input_frame_t* frame) {
    game_record_t* g = reinterpret_cast<game_record_t*>(memory->base);
    mem_arena_reset(&g->tick_arena);
    // A key pressed again while held counts once, on the frame's first tick.
    for (int i = 0; i < 3; ++i) {
        g->pads[i].pressed = (frame->pad[i] & ~g->pads[i].held) | frame->menu_pressed[i];
        g->pads[i].held = frame->pad[i];
        frame->menu_pressed[i] = 0;
    }
    if (game_mode_online()) online_watchdog(g);
    follow_window_mode();
    invitation_pull(g);
    scr_step();
    ui_draw_pass();
    ui_fade_draw();
    // The key or button newly pressed this frame belongs to the frame's first tick, as the pressed
    // half of the pad words does: a frame that runs several ticks must not hand it to the next
    // ones (a rebinding would take the confirm that started it as the new key).
    for (game_binding_rec_t& b : g->bindings) b.last_raw = -1;
    ++g->tick_counter;
}

void game_set_tick_pass(int32_t pass) {
    if (game) game->tick_pass = pass;
}

uint32_t game_tick_count() { return game ? game->tick_counter : 0; }

int32_t game_side_control_get(int32_t side) { return game && (side == 0 || side == 1) ? game->side_control[side] : 0; }

void game_side_control_set(int32_t side, int32_t value) {
    if (game && (side == 0 || side == 1)) game->side_control[side] = value;
}

void game_listeners_create(game_listeners_t** out, uint32_t count) {
    auto* t = static_cast<game_listeners_t*>(mem_alloc(sizeof(game_listeners_t)));
    t->count = count;
    t->lists = static_cast<game_listener_node_t*>(mem_alloc(sizeof(game_listener_node_t) * (count ? count : 1)));
    for (uint32_t i = 0; i < count; ++i) {
        t->lists[i].next = t->lists[i].prev = &t->lists[i];
        t->lists[i].callback = nullptr;
    }
    *out = t;
}

game_listener_node_t* game_listeners_add(game_listeners_t* t, uint32_t list, game_listener_fn callback) {
    if (!t || list >= t->count || !callback) return nullptr;
    game_listener_node_t* head = &t->lists[list];
    for (game_listener_node_t* n = head->next; n != head; n = n->next)
        if (n->callback == callback) return n;
    auto* node = static_cast<game_listener_node_t*>(mem_alloc(sizeof(game_listener_node_t)));
    node->callback = callback;
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
    return node;
}

void game_listeners_notify(game_listeners_t* t, uint32_t list, void* argument) {
    if (!t || list >= t->count) return;
    game_listener_node_t* head = &t->lists[list];
    for (game_listener_node_t* n = head->next; n != head;) {
        game_listener_node_t* next = n->next;
        if (n->callback(argument) == 0) {
            n->prev->next = n->next;
            n->next->prev = n->prev;
            mem_free(n);
        }
        n = next;
    }
}

void game_listeners_clear(game_listeners_t* t) {
    if (!t) return;
    for (uint32_t i = 0; i < t->count; ++i) {
        game_listener_node_t* head = &t->lists[i];
        for (game_listener_node_t* n = head->next; n != head;) {
            game_listener_node_t* next = n->next;
            mem_free(n);
            n = next;
        }
        head->next = head->prev = head;
    }
}

void game_listeners_destroy(game_listeners_t** t) {
    if (!t || !*t) return;
    game_listeners_clear(*t);
    mem_free((*t)->lists);
    mem_free(*t);
    *t = nullptr;
}
