// The lobbies: the browser (create a lobby, join one by its code or from the search list) and the
// room (members, phase, the ready confirmation and the match start), and the tables they share.
#pragma once

#include <cstdint>

#include "engine/scr.h"
#include "engine/text_fill.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_hub.h"

extern const screen_desc_t olmenu_lobby_browser_screen;
extern const screen_desc_t olmenu_lobby_room_screen;

enum { OLMENU_LOBBY_ROWS = 8, OLMENU_LOBBY_CODE_DIGITS = 6 };

// The lobby states (slot 82) the screens act on.
enum olmenu_lobby_state : int32_t {
    OLMENU_LOBBY_FAILED = 1, OLMENU_LOBBY_LEFT = 2, OLMENU_LOBBY_CREATED = 5, OLMENU_LOBBY_JOINED = 6,
};

// A member status's text and interface colour; null for a status outside the table.
struct olmenu_lobby_status_t {
    uint32_t text;
    int32_t colour;
};
const olmenu_lobby_status_t* olmenu_lobby_status(int32_t status);
// The text of a phase code; 0 for the countdown (1, filled with the seconds) and for a code
// outside 0..4.
uint32_t olmenu_lobby_phase_text(int32_t phase);
// A wins counter as shown: "%u" up to 998, "999+" above.
void olmenu_lobby_wins_text(char out[8], uint32_t wins);
// A time limit as shown: "%u", or "∞" for 255 (no limit).
void olmenu_lobby_time_text(char out[8], uint32_t time);

// Slot 85's capacity and member count, each held to the 8 rows the screens have.
struct olmenu_lobby_size_t {
    int32_t capacity, members;
};
olmenu_lobby_size_t olmenu_lobby_size();

// The rows' pieces both screens draw: the text style, a row's picture (off the cursor) with its
// name on outline slot `row` beside it, and showing or hiding a sprite that may be null.
extern const ui_text_style_t olmenu_lobby_row_text;
void olmenu_lobby_row_start(ui_menu_t* layer, int16_t x, int16_t y, float scale, uint16_t name_width, int32_t row,
                            sprite_t** back, sprite_t** name);
void olmenu_lobby_show(sprite_t* s, bool shown);

// ---- The screens' records (tests read them through the screen's data) ----

struct olmenu_lobby_list_row_t {
    sprite_t* back;
    sprite_t* name;
    sprite_t* rules;
    sprite_t* players;
    sprite_t* lock;
    char name_text[OLMENU_LEADER_MAX + 1];
    char rules_text[32];
    char players_text[16];
};

struct olmenu_lobby_browser_t {
    int32_t page_shown, page_wanted;  // 0 menu, 1 create form, 2 code, 3 list, 4 a listed lobby's code
    int32_t exit;                     // 1 hub, 2 lobby room
    uint8_t message_shown;
    int32_t request;                  // 1 create, 2 join
    uint8_t searching;
    int32_t form[5];                 // time, points, sets, capacity, option: choice indices
    sprite_t* value_text[OLMENU_LOBBY_CODE_DIGITS];  // the form's five rows or the six digits
    char code[OLMENU_LOBBY_CODE_DIGITS + 1];
    int32_t total, first, rows, cursor;  // the list: count, first row shown, rows shown, cursor row (-1 none)
    olmenu_lobby_list_row_t row[OLMENU_LOBBY_ROWS];
    sprite_t* arrow[2];
    olmenu_side_panel_t side_panel;
    ui_menu_t popup;
};

struct olmenu_lobby_member_row_t {
    sprite_t* back;
    sprite_t* status;
    sprite_t* name;
    sprite_t* wins;
    sprite_t* platform;
    int32_t kind;            // -1 hidden, 0 empty place, 1 member without party data, 2 named member
    int32_t status_shown;
    uint32_t wins_shown;
    uint32_t platform_shown;
    uint8_t removable;
    uint8_t missed;          // the member missed its turn in the last pair called
    uint32_t party_index;
    char name_text[OLMENU_NAME_MAX + 1];
    char wins_text[8];
    char user_id[OLMENU_NAME_MAX + 1];
};

struct olmenu_lobby_room_t {
    olmenu_flow_t flow;
    int32_t phase_shown;
    int32_t seconds_shown;
    olmenu_lobby_member_row_t rows[OLMENU_LOBBY_ROWS];
    int32_t members;         // rows holding a member, from the top
    int32_t cursor;
    int32_t ready_state;     // 0 none, 1 popup open, 2 dismissed, 3 done
    uint8_t confirm_sent;    // the not-confirmed message was shown
    olmenu_countdown_t countdown;
    ui_menu_t ready_popup;
    sprite_t* ready_text;
    int32_t result;          // 1 match found, 2 failed or left, 3 lobby closed
    uint8_t just_started;
    uint8_t failure_shown;
    int32_t confirm;         // what the popup asks: 1 leave, 2 remove, 3 a message
    char remove_id[OLMENU_NAME_MAX + 1];  // the member the removal question names
    ui_menu_t popup;
    sprite_t* phase;
    char phase_text[TEXT_FILL_MAX];
    char code[OLMENU_CODE_MAX + 1];  // the invitation code, shown as the lobby's name
    char question[TEXT_FILL_MAX];
    char rule_text[3][48];
    // The pair called in the countdown shown (user ids, and whether each was ready) and the members
    // who missed the last turn, until the next countdown ends.
    char called[2][OLMENU_NAME_MAX + 1];
    uint8_t called_ready[2];
    char missed[2][OLMENU_NAME_MAX + 1];
};

