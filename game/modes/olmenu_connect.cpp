// Sign-in, the connection error, the notice after an online match and the after-match turn.
#include <cstring>

#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/ui.h"
#include "modes/menu_main.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

namespace {

// Tick counts and service codes. At the 60 ticks per second of the pick countdown, cancelling
// opens after 10 seconds, signing in is given up after 90, and a lobby's notice closes after 2.
enum {
    CONNECTION_READY = 4, CONNECT_CANCEL_AT = 600, CONNECT_GIVE_UP_AFTER = 5400, NOTICE_LOBBY_TICKS = 120,
    LOBBY_STILL_RUNS_ABOVE = 4, LOBBY_NOTICE_BACK = 9, FAIL_REASON_REFUSED = 1,
};

// Gives a screen its data with all bytes zero, so flags, counters and pointers start cleared. No
// constructor runs, so T must be valid in that state. Null means the allocation failed, and the
// init functions then return 0.
template <typename T> T* alloc(screen_inst_t* inst) {
    auto* d = static_cast<T*>(scr_alloc_data(inst, sizeof(T)));
    if (d) std::memset(static_cast<void*>(d), 0, sizeof(T));
    return d;
}

// The common end of the exits here. It empties the screen arena, so nothing allocated there may be
// used after the call; values that choose the next screen are read while the argument is worked
// out, before the reset.
int32_t leave(const screen_desc_t* next) {
    scr_set_next(next);
    mem_arena_reset(&game->screen_arena);
    return 1;
}

// ---- Connect ----

struct connect_data_t {
    // Counts updates in which the service was not ready.
    int32_t counter;
    // Set together with the hint, so the back button works from the moment it is shown.
    uint8_t cancel_allowed;
    uint8_t cancel_requested;
    uint8_t failed;
    // With neither this nor failed set, the exit takes the wait as cancelled.
    uint8_t succeeded;
    ui_menu_t popup;
};

// Only records the wish; connect_update ends the screen on its next call. Back is ignored until
// cancelling is allowed.
void connect_popup_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<connect_data_t*>(user);
    if (ui_event_kind(event) == UI_EVENT_BACK && d->cancel_allowed) d->cancel_requested = 1;
}

int32_t connect_init(screen_inst_t* inst) {
    scr_log_start("online_connect");
    auto* d = alloc<connect_data_t>(inst);
    if (!d) return 0;
    olmenu_layer_reset(nullptr, d);
    // When the service is already ready no popup is made, and the first update leaves for the hub.
    if (svc_table.app_get_state() != CONNECTION_READY) {
        if (svc_table.hub_is_busy()) svc_table.app_login();
        ui_popup_notice(ui_layer(), &d->popup, loc_get(TXT_OL_SIGNING_IN), connect_popup_event);
        // connect_popup_event reads its user pointer as connect_data_t, so it must be set before
        // the popup gets events.
        d->popup.user = d;
    }
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

// Returning 1 ends the screen, and the flags tell connect_exit why. The order decides ties: ready
// beats a cancel, and a cancel beats a failure, so a player who backs out gets the main menu and
// not the error.
int32_t connect_update(screen_inst_t* inst) {
    auto* d = static_cast<connect_data_t*>(scr_get_data(inst));
    const int32_t state = svc_table.app_get_state();
    if (state == CONNECTION_READY) {
        d->succeeded = 1;
        return 1;
    }
    ++d->counter;
    const bool failed = state == 0 || state == 9 || state == 10 || (state == 1 && !svc_table.app_is_online());
    if (d->cancel_requested) return 1;
    if (failed || d->counter > CONNECT_GIVE_UP_AFTER) {
        d->failed = 1;
        return 1;
    }
    // Tested for equality, so the hint is added once, on the 600th update.
    if (d->counter == CONNECT_CANCEL_AT) {
        ui_hint_set(&d->popup, 2, 5, loc_get(TXT_OL_HINT_BACK));
        d->cancel_allowed = 1;
    }
    return 0;
}

// A null data pointer means the init got no memory. On success a pending party is kept, because
// the hub's flow joins it when idle; after a cancel or failure it is cleared, so it cannot start a
// join on a later visit.
int32_t connect_exit(screen_inst_t* inst) {
    auto* d = static_cast<connect_data_t*>(scr_get_data(inst));
    if (!d) return leave(&menu_main_screen);
    d->popup.active = 0;
    if (d->succeeded) {
        game_mode_set(GAME_MODE_ONLINE);
        return leave(&olmenu_hub_screen);
    }
    svc_table.party_clear_pending();
    return leave(d->failed ? &olmenu_error_screen : &menu_main_screen);
}

// ---- Error ----

struct message_data_t {
    int32_t counter;
    ui_menu_t popup;
};

// Drops the pending party and returns to the front end's mode before showing why the connection
// ended.
int32_t error_init(screen_inst_t* inst) {
    scr_log_start("online_error");
    auto* d = alloc<message_data_t>(inst);
    if (!d) return 0;
    svc_table.party_clear_pending();
    game_mode_set(GAME_MODE_FRONT_END);
    olmenu_layer_reset(nullptr, d);
    const uint32_t text = svc_table.app_get_fail_reason() == FAIL_REASON_REFUSED ? TXT_OL_SIGN_IN_REFUSED
                                                                               : TXT_OL_CONNECTION_LOST;
    ui_popup_message(ui_layer(), &d->popup, loc_get(text));
    return 1;
}

// Waits for the player to close the popup; nothing else ends the error screen.
int32_t message_closed(screen_inst_t* inst) {
    auto* d = static_cast<message_data_t*>(scr_get_data(inst));
    return d->popup.active ? 0 : 1;
}

int32_t error_exit(screen_inst_t*) {
    svc_table.hub_leave_hook();
    return leave(&menu_main_screen);
}

// ---- Notice after an online match ----

int32_t notice_init(screen_inst_t* inst) {
    scr_log_start("online_notice");
    auto* d = alloc<message_data_t>(inst);
    if (!d) return 0;
    olmenu_layer_reset(nullptr, d);
    ui_popup_message(ui_layer(), &d->popup, loc_get(TXT_OL_CONNECTION_FAILED));
    // The hub's flow sets this when a match is ready; clearing it here makes the notice appear
    // once for that match.
    match_setup_online_get()->online.notice_pending = 0;
    return 1;
}

bool lobby_match() { return match_setup_online_get()->online.match_kind == OLMENU_KIND_LOBBY; }

// After a lobby match the notice closes itself on its 120th update and ends the screen in that
// same call. For other kinds the counter stands still and the player must close it.
int32_t notice_update(screen_inst_t* inst) {
    auto* d = static_cast<message_data_t*>(scr_get_data(inst));
    if (lobby_match() && ++d->counter >= NOTICE_LOBBY_TICKS) d->popup.active = 0;
    return d->popup.active ? 0 : 1;
}

int32_t notice_exit(screen_inst_t*) { return leave(lobby_match() ? &olmenu_after_match_screen : &olmenu_hub_screen); }

// ---- After the match ----

int32_t after_match_init(screen_inst_t*) {
    scr_log_start("after_match");
    return 1;
}

int32_t after_match_update(screen_inst_t*) { return 1; }

// A lobby that still runs is told that this player is back, who returns to its room.
int32_t after_match_exit(screen_inst_t*) {
    // State 4 still counts as no running lobby and leads to the hub; from 5 on the player goes
    // back to the room.
    if (svc_table.lobby_get_state() <= LOBBY_STILL_RUNS_ABOVE) return leave(&olmenu_hub_screen);
    svc_table.lobby_notify(LOBBY_NOTICE_BACK);
    return leave(&olmenu_lobby_room_screen);
}

}  // namespace

const screen_desc_t olmenu_connect_screen = {connect_init, connect_update, connect_exit};
const screen_desc_t olmenu_error_screen = {error_init, message_closed, error_exit};
const screen_desc_t olmenu_notice_screen = {notice_init, notice_update, notice_exit};
const screen_desc_t olmenu_after_match_screen = {after_match_init, after_match_update, after_match_exit};
