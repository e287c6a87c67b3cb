// The hub's match-finding flow: create or join a party, wait for the game session and the peers,
// then character select. The lobby room runs the same flow for its two players.
#pragma once

#include <cstdint>

#include "engine/ui_menu.h"

enum olmenu_party_kind : int32_t {
    OLMENU_KIND_RANKED = 2, OLMENU_KIND_QUICK = 1, OLMENU_KIND_FRIEND = 3, OLMENU_KIND_LOBBY = 4,
    OLMENU_KIND_INVITATION = 5,
};
enum olmenu_flow_state : int32_t {
    OLMENU_FLOW_RESET = 0, OLMENU_FLOW_IDLE = 1, OLMENU_FLOW_JOINING = 2, OLMENU_FLOW_QUICK = 3,
    OLMENU_FLOW_SEARCHING = 4, OLMENU_FLOW_SESSION = 5, OLMENU_FLOW_PEERS = 6, OLMENU_FLOW_MESSAGE = 7,
};
enum { OLMENU_STAGE_TICKS = 1800, OLMENU_HINT_TICKS = 600 };

struct olmenu_flow_t {
    int32_t state;
    int32_t counter;
    int32_t kind;
    int32_t create_arg;
    uint8_t hint_shown;
    uint8_t cancel_requested;
    ui_menu_t popup;
};

// One tick of the flow: -1 a message was closed, 0 keep waiting, 1 match found, 2 lobby joined.
int32_t olmenu_hub_match_step(ui_menu_t* layer, olmenu_flow_t* flow);
// Starts a quick match of `kind` (state 3, create argument 1).
void olmenu_hub_start_quick(olmenu_flow_t* flow, int32_t kind);
// What both the hub and the lobby room do when the flow found a match: the set-up's local place
// and kind, both players' names and ratings, side control (own place human, other remote).
void olmenu_hub_take_match(int32_t kind);
