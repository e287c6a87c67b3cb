// The online hub: the menu of the online area and its match-finding flow.
#include "modes/olmenu_hub.h"

#include <cstdio>
#include <cstring>

#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "modes/menu_char_select.h"
#include "modes/menu_main.h"
#include "modes/menu_rules.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_leaderboard.h"
#include "modes/olmenu_lobby.h"
#include "modes/olmenu_profile.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

namespace {

// The two 1s differ in meaning: PARTY_FAILED is a party state, PARTY_FAIL_FULL a failure code that
// is read once that state is reached.
enum { PARTY_FAILED = 1, PARTY_READY = 4, PARTY_FAIL_FULL = 1, LOBBY_NOTICE_TIMEOUT = 10, MUSIC_MENU = 368 };

// Sets just a flag; leaving the party is done by olmenu_hub_match_step, so the state changes in
// one place.
void flow_popup_event(ui_menu_t*, uint64_t event, void* user) {
    if (ui_event_kind(event) == UI_EVENT_BACK) static_cast<olmenu_flow_t*>(user)->cancel_requested = 1;
}

// A wait that cannot be cancelled gets no callback. The user pointer is set for flow_popup_event,
// which reads it as the flow.
void flow_wait(ui_menu_t* layer, olmenu_flow_t* f, uint32_t text, bool cancellable) {
    ui_popup_notice(layer, &f->popup, loc_get(text), cancellable ? flow_popup_event : nullptr);
    f->popup.user = f;
}

// Replaces the wait with a message and parks the flow in OLMENU_FLOW_MESSAGE until the player
// closes it.
void flow_message(ui_menu_t* layer, olmenu_flow_t* f, uint32_t text) {
    ui_popup_message(layer, &f->popup, loc_get(text));
    f->state = OLMENU_FLOW_MESSAGE;
}

void flow_close(olmenu_flow_t* f) { f->popup.active = 0; }

// The failure text: the base, or "full" when the party failed with code 1.
uint32_t failure_text(uint32_t base) {
    // The failure code is read only in the failed state, so a code from elsewhere cannot change
    // the text.
    return svc_table.party_get_state() == PARTY_FAILED && svc_table.party_get_fail_code() == PARTY_FAIL_FULL
               ? TXT_OL_PARTY_FULL
               : base;
}

// An open session is left through netplay_quit, otherwise the party is left directly.
void leave_party() {
    if (svc_table.session_is_open()) svc_table.netplay_quit();
    else svc_table.party_leave();
}

// Compares for equality, so a stage must raise the counter by one per step or the hint could be
// skipped.
void flow_hint(olmenu_flow_t* f) {
    if (f->counter != OLMENU_HINT_TICKS) return;
    ui_hint_set(&f->popup, 2, 5, loc_get(TXT_OL_HINT_CANCEL));
    f->hint_shown = 1;
}

// Ends the network side before showing the message. In a lobby match the lobby is also notified,
// since it goes on without this match.
void flow_timeout(ui_menu_t* layer, olmenu_flow_t* f, uint32_t text = TXT_OL_CONNECTION_FAILED) {
    svc_table.netplay_quit();
    if (f->kind == OLMENU_KIND_LOBBY) svc_table.lobby_notify(LOBBY_NOTICE_TIMEOUT);
    flow_message(layer, f, text);
}

// Both programs are ready for character select: the start value has come (and, for a friends'
// match, the rules).
bool peers_ready(match_setup_online_t& setup, const olmenu_flow_t* f) {
    // Zero means the start value has not come. Once taken it is kept in the setup, so later calls
    // can wait for a friend's rules without taking it again.
    if (setup.start_value == 0) setup.start_value = svc_table.netplay_take_remote_word();
    if (setup.start_value == 0) return false;
    if (f->kind != OLMENU_KIND_FRIEND) return true;
    // The top bit of the last byte marks a record without rules. The record starts with it set, so
    // an unfilled one (0x80) keeps the flow waiting, while a last byte of 0x03 would pass.
    uint8_t record[4] = {0, 0, 0, 0x80};
    const uint8_t* got = svc_table.netplay_get_selection(record);
    return got && !(got[3] & 0x80);
}

// States 4 to 6 share their cancel.
bool flow_cancelled(olmenu_flow_t* f) {
    if (!f->cancel_requested) return false;
    leave_party();
    flow_close(f);
    f->state = OLMENU_FLOW_RESET;
    return true;
}

}  // namespace

// Only arms the flow; the popup and the party are made by the next olmenu_hub_match_step.
void olmenu_hub_start_quick(olmenu_flow_t* flow, int32_t kind) {
    flow->kind = kind;
    flow->create_arg = 1;
    flow->state = OLMENU_FLOW_QUICK;
}

// Advances the flow by one tick and never waits inside. It returns 0 to go on, 1 when both
// programs are ready for character select, 2 when a lobby was joined, and -1 once after a message
// was closed. Stages start their counter at 0 and fail when it passes OLMENU_STAGE_TICKS.
int32_t olmenu_hub_match_step(ui_menu_t* layer, olmenu_flow_t* f) {
    match_setup_online_t& setup = match_setup_online_get()->online;
    switch (f->state) {
    case OLMENU_FLOW_RESET:
        ui_menu_uncommit(layer, 0);
        f->hint_shown = f->cancel_requested = 0;
        // The setup is emptied so that nothing from an abandoned attempt, such as a start value,
        // reaches the next match.
        match_setup_clear();
        f->state = OLMENU_FLOW_IDLE;
        [[fallthrough]];
    case OLMENU_FLOW_IDLE: {
        const int32_t party = svc_table.party_get_state();
        // A pending party is joined only while the current one is in state 0 or 1, the same states
        // that count as failure while joining.
        if (svc_table.party_has_pending() && (party == 0 || party == 1)) {
            flow_wait(layer, f, TXT_OL_JOINING, true);
            svc_table.party_join_pending();
            f->counter = 0;
            // Stands in until the party is ready and tells its real kind.
            f->kind = OLMENU_KIND_INVITATION;
            f->state = OLMENU_FLOW_JOINING;
        }
        return 0;
    }
    case OLMENU_FLOW_JOINING: {
        if (f->cancel_requested) {
            leave_party();
            flow_close(f);
            return 0;
        }
        const int32_t party = svc_table.party_get_state();
        if (party == PARTY_READY) {
            // The party's own kind decides: a friends' match goes on to the search with the same
            // popup, a lobby ends the flow with 2 for its room, and other kinds reset without a
            // message.
            f->kind = svc_table.party_get_kind();
            if (f->kind == OLMENU_KIND_FRIEND) {
                f->counter = 0;
                f->state = OLMENU_FLOW_SEARCHING;
                return 0;
            }
            flow_close(f);
            f->state = OLMENU_FLOW_RESET;
            return f->kind == OLMENU_KIND_LOBBY ? 2 : 0;
        }
        if (party == 0 || party == 1) {
            flow_message(layer, f, failure_text(TXT_OL_PARTY_FAILED));
            return 0;
        }
        flow_hint(f);
        if (++f->counter > OLMENU_STAGE_TICKS) {
            svc_table.netplay_quit();
            flow_message(layer, f, TXT_OL_PARTY_FAILED);
        }
        return 0;
    }
    case OLMENU_FLOW_QUICK:
        // This state can last many ticks while an old party leaves; the test opens the popup and
        // clears the counter only on the first.
        if (!f->popup.active) {
            flow_wait(layer, f, TXT_OL_SEARCHING, true);
            f->counter = 0;
        }
        // The last match's party (and its session before it) may still be on its way out (a lobby
        // match keeps its party): the new party is made once it has gone.
        if (f->kind != OLMENU_KIND_LOBBY && svc_table.party_is_busy()) {
            if (flow_cancelled(f)) return 0;
            flow_hint(f);
            if (++f->counter > OLMENU_STAGE_TICKS) flow_timeout(layer, f);
            return 0;
        }
        svc_table.party_create(f->kind, f->create_arg, save_settings_get()->online_match != 0);
        // The wait for the old party does not count against the search, which gets its full time.
        f->counter = 0;
        f->state = OLMENU_FLOW_SEARCHING;
        [[fallthrough]];
    case OLMENU_FLOW_SEARCHING:
        // Checked before the session, so a cancel wins over an opponent found in the same tick.
        if (flow_cancelled(f)) return 0;
        if (svc_table.session_is_open()) {
            svc_profile_t opponent = {};
            // An open session without an opponent's profile is of no use here, so it is quit and
            // the player is told.
            if (svc_table.session_get_opponent_profile(&opponent)) {
                flow_wait(layer, f, TXT_OL_OPPONENT_FOUND, true);
                f->counter = 0;
                f->state = OLMENU_FLOW_SESSION;
            } else {
                svc_table.netplay_quit();
                flow_message(layer, f, TXT_OL_NO_OPPONENT);
            }
            return 0;
        }
        // The party has gone without a session. A friends' match explains why, naming a full party
        // where that was the cause; other kinds return quietly to the menu.
        if (svc_table.party_get_mode() == 0) {
            if (f->kind == OLMENU_KIND_FRIEND) {
                flow_message(layer, f, failure_text(TXT_OL_CONNECTION_FAILED));
            } else {
                flow_close(f);
                f->state = OLMENU_FLOW_RESET;
            }
            return 0;
        }
        ++f->counter;
        flow_hint(f);
        if (f->counter > OLMENU_STAGE_TICKS) {
            // Both branches quit; they differ in the text, and a lobby match also notifies its
            // lobby through flow_timeout.
            if (f->kind == OLMENU_KIND_FRIEND) {
                svc_table.netplay_quit();
                flow_message(layer, f, TXT_OL_CONNECTION_FAILED);
            } else {
                flow_timeout(layer, f, TXT_OL_NO_OPPONENT);
            }
        }
        return 0;
    case OLMENU_FLOW_SESSION:
        if (flow_cancelled(f)) return 0;
        // A peer that is still connecting is enough to move on; the next stage waits for the
        // finished connection with a fresh counter.
        if (svc_table.netplay_peer_connecting() || svc_table.netplay_peers_connected()) {
            f->counter = 0;
            f->state = OLMENU_FLOW_PEERS;
            return 0;
        }
        if (svc_table.party_get_mode() == 0) {
            flow_close(f);
            f->state = OLMENU_FLOW_RESET;
            return 0;
        }
        flow_hint(f);
        // The counter is compared before it is raised, which matches the other stages: with a
        // limit of 100, both forms fail on step 101. A closed session fails at once.
        if (f->counter++ >= OLMENU_STAGE_TICKS || !svc_table.session_is_open()) flow_timeout(layer, f);
        return 0;
    case OLMENU_FLOW_PEERS:
        if (flow_cancelled(f)) return 0;
        // The connection is tested first, so the start value is taken only when the peers are
        // connected.
        if (svc_table.netplay_peers_connected() && peers_ready(setup, f)) {
            setup.spectating = svc_table.netplay_is_spectating() ? 1 : 0;
            // Set before the match and cleared when the notice screen of olmenu_connect.cpp shows.
            setup.notice_pending = 1;
            flow_close(f);
            // The state stays as it is, so the caller must stop stepping after a 1; hub_update
            // does so by setting its exit.
            return 1;
        }
        if (svc_table.party_get_mode() == 0) {
            flow_close(f);
            f->state = OLMENU_FLOW_RESET;
            return 0;
        }
        flow_hint(f);
        if (++f->counter > OLMENU_STAGE_TICKS) flow_timeout(layer, f);
        return 0;
    case OLMENU_FLOW_MESSAGE:
        if (f->popup.active) return 0;
        f->state = OLMENU_FLOW_RESET;
        // Reported in one step only, since the state is already OLMENU_FLOW_RESET for the next.
        return -1;
    default: return 0;
    }
}

// Writes the agreed match into the shared setup and gives out the sides: with local place 1, side
// 1 is the human and side 0 the remote player. Call it after olmenu_hub_match_step has returned 1
// and before the character select.
void olmenu_hub_take_match(int32_t kind) {
    match_setup_online_t& setup = match_setup_online_get()->online;
    setup.local_place = svc_table.netplay_local_side();
    setup.match_kind = kind;
    match_setup_fetch_names();
    const int32_t own = setup.local_place & 1;
    game_side_control_set(own, GAME_SIDE_HUMAN);
    game_side_control_set(1 - own, GAME_SIDE_REMOTE);
}

namespace {

// EXIT_NONE must stay 0, because the hub's data starts zeroed and hub_update ends the screen on
// other values.
enum hub_exit : int32_t {
    EXIT_NONE = 0, EXIT_CHARACTER_SELECT = 2, EXIT_PROFILE = 3, EXIT_LOBBY_BROWSER = 4, EXIT_LOBBY_ROOM = 5,
    EXIT_RULES = 6, EXIT_LEADERBOARDS = 7, EXIT_MAIN_MENU = 8,
};
enum { HUB_ITEMS = 5, USERS_KIND = 0 };
// Below the items (which end near y 370) and clear of the hint rows at the top: the player's panel
// on the left, the online counter on the right.
constexpr int16_t kPanelY = 220;
// The counter is two lines of text, drawn without a button of its own.
constexpr int16_t kCounterX = 1680, kCounterY = 200;

// The position in this table is the item number that hub_event tests and that kSideTexts uses; a
// change of order must be made in all three.
constexpr uint32_t kItems[HUB_ITEMS] = {TXT_OL_HUB_RANKED, TXT_OL_HUB_QUICK, TXT_OL_HUB_FRIEND, TXT_OL_HUB_LOBBIES,
                                        TXT_OL_HUB_LEADERBOARDS};

// Lives as long as the screen. It owns the flow with its popup and the text buffers of the panels,
// and starts with all bytes zero.
struct hub_data_t {
    olmenu_flow_t flow;
    int32_t exit;
    char counter_text[64];
    int32_t users_shown;
    sprite_t* counter;
    // The local profile can arrive after the screen has opened, so this marks when the panel has
    // been made.
    uint8_t panel_drawn;
    olmenu_panel_t panel;
    olmenu_side_panel_t side_panel;
};

// Turns menu events into a started flow or an exit. The two quick matches stay on the hub while
// the flow searches; the other choices set d->exit, which hub_update acts on.
void hub_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<hub_data_t*>(user);
    const uint32_t item = ui_event_item(event);
    switch (ui_event_kind(event)) {
    case UI_EVENT_CONFIRMED:
        // Stored in the game's state and not in the screen's data, so that it survives the visit
        // to another screen.
        if (item < HUB_ITEMS) game->online_hub_item = int32_t(item);
        if (item == 0) olmenu_hub_start_quick(&d->flow, OLMENU_KIND_RANKED);
        else if (item == 1) olmenu_hub_start_quick(&d->flow, OLMENU_KIND_QUICK);
        else if (item == 2) d->exit = EXIT_RULES;
        else if (item == 3) d->exit = EXIT_LOBBY_BROWSER;
        else if (item == 4) d->exit = EXIT_LEADERBOARDS;
        break;
    case UI_EVENT_BACK: d->exit = EXIT_MAIN_MENU; break;
    case UI_EVENT_ACTION_8: d->exit = EXIT_PROFILE; break;
    // The side panel belongs to the two quick matches and the leaderboards, with a text of each.
    case UI_EVENT_MOVED: {
        // A 0 means the item has no side text, and the panel is hidden while the cursor is there.
        static constexpr uint32_t kSideTexts[HUB_ITEMS] = {TXT_OL_SIDE_PANEL, TXT_OL_SIDE_PANEL_QUICK, 0, 0,
                                                           TXT_OL_SIDE_PANEL_BOARDS};
        const uint32_t text = item < HUB_ITEMS ? kSideTexts[item] : 0;
        // The text is changed before the panel is shown, so the old one does not appear under the
        // new item.
        if (text && d->side_panel.text) spr_set_text(d->side_panel.text, loc_get(text));
        olmenu_side_panel_show(&d->side_panel, text != 0);
        break;
    }
    default: break;
    }
}

// Rebuilds the text only when the number changes. The test for an empty buffer covers the first
// call, when a count of 0 would equal the zeroed users_shown and leave the counter blank.
void hub_counter_text(hub_data_t* d) {
    const int32_t users = svc_table.metric_get_users_count(USERS_KIND);
    if (users == d->users_shown && d->counter_text[0]) return;
    d->users_shown = users;
    std::snprintf(d->counter_text, sizeof d->counter_text, "%s\n%d", loc_get(TXT_OL_PLAYERS_ONLINE), int(users));
    if (d->counter) spr_set_text(d->counter, d->counter_text);
}

int32_t hub_init(screen_inst_t* inst) {
    scr_log_start("online_hub");
    auto* d = static_cast<hub_data_t*>(scr_alloc_data(inst, sizeof(hub_data_t)));
    if (!d) return 0;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    // The last match's setup goes before a new flow can start.
    match_setup_clear();
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    olmenu_layer_reset(hub_event, d);
    ui_menu_t* layer = ui_layer();
    // Buttons are stacked downwards from y 860; ui_menu_add_button's result is taken off for the
    // next, so the spacing follows what it returns.
    float y = 860;
    for (int32_t i = 0; i < HUB_ITEMS; ++i)
        y -= ui_menu_add_button(layer, i, ui_pack_position(960, int16_t(y)), nullptr, nullptr, nullptr, loc_get(kItems[i]));
    d->counter = ui_menu_add_text_at(layer, ui_pack_position(kCounterX, kCounterY), &ui_button_style, "");
    // Needs the sprite made just above, as it writes the first number into it.
    hub_counter_text(d);
    olmenu_side_panel(layer, &d->side_panel, TXT_OL_SIDE_PANEL);
    ui_hint_set(layer, 2, 5, loc_get(TXT_OL_HUB_HINT_BACK));
    ui_hint_set(layer, 3, 4, loc_get(TXT_OL_HUB_HINT_SELECT));
    ui_hint_set(layer, 4, 8, loc_get(TXT_OL_HUB_HINT_PROFILE));
    // Back from what the player chose, the cursor is still on it.
    const int32_t chosen = game->online_hub_item;
    // A remembered item outside the list falls back to the first one.
    ui_menu_select(layer, 0, chosen >= 0 && chosen < HUB_ITEMS ? chosen : 0);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

// Asks for the profile each tick until the panel can be drawn once. A choice already made ends the
// screen before the flow is stepped again, so a match found later cannot replace it. The flow's -1
// needs no handling, since the player simply stays on the hub.
int32_t hub_update(screen_inst_t* inst) {
    auto* d = static_cast<hub_data_t*>(scr_get_data(inst));
    hub_counter_text(d);
    if (!d->panel_drawn) {
        svc_profile_t profile = {};
        if (svc_table.app_get_local_profile(&profile)) {
            olmenu_player_panel(ui_layer(), &d->panel, 0, &profile, 0, kPanelY);
            d->panel_drawn = 1;
        }
    }
    if (d->exit != EXIT_NONE) return 1;
    const int32_t r = olmenu_hub_match_step(ui_layer(), &d->flow);
    if (r == 1) d->exit = EXIT_CHARACTER_SELECT;
    if (r == 2) d->exit = EXIT_LOBBY_ROOM;
    return d->exit != EXIT_NONE ? 1 : 0;
}

// Without data, when the init failed, it goes to the main menu. The arena is emptied last, because
// the flow's kind is still read from the screen's data here.
int32_t hub_exit(screen_inst_t* inst) {
    auto* d = static_cast<hub_data_t*>(scr_get_data(inst));
    const int32_t exit = d ? d->exit : EXIT_MAIN_MENU;
    if (d) d->flow.popup.active = 0;
    switch (exit) {
    case EXIT_CHARACTER_SELECT:
        // The sides and the match kind must be in the setup before the character select starts.
        olmenu_hub_take_match(d->flow.kind);
        scr_set_next(&menu_char_select_screen);
        break;
    case EXIT_RULES: scr_set_next(&menu_rules_screen); break;
    case EXIT_PROFILE: scr_set_next(&olmenu_profile_screen); break;
    case EXIT_LEADERBOARDS: scr_set_next(&olmenu_leaderboard_screen); break;
    case EXIT_LOBBY_BROWSER: scr_set_next(&olmenu_lobby_browser_screen); break;
    case EXIT_LOBBY_ROOM: scr_set_next(&olmenu_lobby_room_screen); break;
    default:
        // Leaving the online area drops a pending party, so it is not joined by itself on the next
        // visit.
        svc_table.party_clear_pending();
        scr_set_next(&menu_main_screen);
        break;
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

const screen_desc_t olmenu_hub_screen = {hub_init, hub_update, hub_exit};
