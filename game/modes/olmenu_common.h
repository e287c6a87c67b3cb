// What the online screens share: the pick countdown, the player panels, the versus panel of the
// online select screens, the checks on what the service and the peer send, and the message texts.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/sprite.h"
#include "engine/ui_menu.h"
#include "netplay/svc.h"

// Limits of the texts the service hands over (bytes, without the terminator).
enum { OLMENU_NAME_MAX = 127, OLMENU_CODE_MAX = 31, OLMENU_LEADER_MAX = 80 };

// Copies at most `limit` bytes of a text from the service (null gives ""), never ending inside a
// UTF-8 sequence it cut; `out` holds limit + 1 bytes.
void olmenu_copy_text(char* out, const char* text, int32_t limit);

// The online screens' start: the widget's and "menu"/"main" sets, the interface layer reset over the
// pattern background, with the screen's event callback and data.
void olmenu_layer_reset(ui_menu_event_fn callback, void* user);

// The exit of the hub's read-only screens (leaderboards, profile): the screen arena emptied, next
// the hub.
int32_t olmenu_exit_to_hub(screen_inst_t* inst);

// ---- The pick countdown ----

struct olmenu_countdown_t;
using olmenu_may_start_fn = bool (*)(void* owner);
using olmenu_external_fn = int32_t (*)(void* owner);           // -1 = none
using olmenu_changed_fn = void (*)(void* owner, const char* text);

struct olmenu_countdown_t {
    int32_t state;         // 0 waiting to start, 1 running, 2 done
    int32_t ticks_left;    // of the current second
    int32_t value;
    char text[4];
    olmenu_may_start_fn may_start;
    olmenu_external_fn external;
    olmenu_changed_fn changed;
    void* owner;
};

void olmenu_countdown_init(olmenu_countdown_t* c, int32_t seconds, olmenu_may_start_fn may_start,
                           olmenu_external_fn external, olmenu_changed_fn changed, void* owner);
void olmenu_countdown_set(olmenu_countdown_t* c, int32_t value);
void olmenu_countdown_tick(olmenu_countdown_t* c);
bool olmenu_countdown_done(const olmenu_countdown_t* c);
void olmenu_countdown_stop(olmenu_countdown_t* c);

// ---- Player panels ----

struct olmenu_panel_t {
    sprite_t* tier;
    sprite_t* bar[3];
    sprite_t* score;
    sprite_t* platform;
    sprite_t* name;
    sprite_t* level;
    char name_text[OLMENU_NAME_MAX + 1];
    char score_text[24];
    char level_text[4];
};

// A full panel (tier picture, bar, "%6d / %4d", platform label, name, level badge) for a profile,
// on the left (side 0) or the right (side 1); the name is drawn through outline slot `name_slot`.
// `y` is the panel's middle row: the name 90 above it, the platform and level 60 below.
constexpr int16_t OLMENU_PANEL_Y = 900;
void olmenu_player_panel(ui_menu_t* menu, olmenu_panel_t* panel, int32_t side, const svc_profile_t* profile,
                         int32_t name_slot, int16_t y = OLMENU_PANEL_Y);

// The connection icon of a round-trip time: 0 good (below 100 ms), 1 medium (below 200), 2 bad.
int32_t olmenu_link_quality(uint32_t rtt_ms);

// Both players' panels, the connection icon and the 20-second pick countdown of the online select
// screens. `countdown` belongs to the screen; the countdown's text goes to the panel's sprite.
struct olmenu_versus_panel_t {
    olmenu_panel_t panels[2];
    sprite_t* link;
    sprite_t* countdown_text;
    sprite_t* you;          // the tag of the local player's panel
    int32_t link_quality;
    int32_t last_sent;      // the countdown value last sent to the peer
    int32_t code;           // the pick phase: 0 characters, 1 court
    olmenu_countdown_t* countdown;
};
void olmenu_versus_panel(ui_menu_t* menu, olmenu_versus_panel_t* set, olmenu_countdown_t* countdown, int32_t code);
// Once a tick: the connection icon.
void olmenu_versus_panel_tick(olmenu_versus_panel_t* set);

// ---- What the peer sends ----

// A remote character value: 0..12 a cell, 13..25 the alternate of cell v - 13; 255 nothing sent.
// Gives the cell, or -1 for nothing (255) and for any other value, which is logged.
int32_t olmenu_remote_char_cell(int32_t value);
// A remote court cell 0..9, or -1 for 255 and (logged) anything else.
int32_t olmenu_remote_court_cell(int32_t value);

// ---- Texts ----

// The join-failure text of a party failure code; codes outside the table give code 0's.
uint32_t olmenu_join_failure_text(int32_t code);

// ---- The side panel ----

// The panel beside the hub's menu and the lobby browser's pages, with the given text of the screen.
// It is made only when settings byte 12, the options' online intro, is on; otherwise both sprites
// stay null.
struct olmenu_side_panel_t {
    sprite_t* backing;
    sprite_t* text;
};
void olmenu_side_panel(ui_menu_t* menu, olmenu_side_panel_t* panel, uint32_t text);
void olmenu_side_panel_show(olmenu_side_panel_t* panel, bool shown);
