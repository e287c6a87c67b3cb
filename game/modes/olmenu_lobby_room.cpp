// The lobby room: the lobby's rules and name, its members with their status, the phase and its
// countdown, the ready confirmation of the waiting members, and the two players' way to the match
// through the hub's match-finding flow.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "engine/text_fill.h"
#include "engine/ui.h"
#include "modes/menu_char_select.h"
#include "modes/olmenu_common.h"
#include "modes/olmenu_hub.h"
#include "modes/olmenu_lobby.h"
#include "netplay/svc.h"

// ---- Shared tables ----

const olmenu_lobby_status_t* olmenu_lobby_status(int32_t status) {
    // "Not ready" in black: red (4) cannot be read on the room's backdrop.
    static constexpr olmenu_lobby_status_t kStatus[10] = {
        {TXT_OL_STATUS_0, 2}, {TXT_OL_STATUS_1, 2}, {TXT_OL_STATUS_2, 2}, {TXT_OL_STATUS_3, 0}, {TXT_OL_STATUS_4, 6},
        {TXT_OL_STATUS_5, 2}, {TXT_OL_STATUS_6, 2}, {TXT_OL_STATUS_7, 2}, {TXT_OL_STATUS_7, 2}, {TXT_OL_STATUS_9, 0},
    };
    // An index outside 0 to 9 gives null, and row_show_member takes null as a reason to hide the
    // status text.
    return status >= 0 && status < 10 ? &kStatus[status] : nullptr;
}

// The result 0 means no text. Phase 1 is 0 on purpose: show_phase first blanks the line and then
// writes the countdown sentence with its seconds instead.
uint32_t olmenu_lobby_phase_text(int32_t phase) {
    static constexpr uint32_t kPhase[5] = {TXT_OL_PHASE_0, 0, TXT_OL_PHASE_2, TXT_OL_PHASE_3, TXT_OL_PHASE_4};
    return phase >= 0 && phase < 5 ? kPhase[phase] : 0;
}

void olmenu_lobby_wins_text(char out[8], uint32_t wins) {
    // A count of 998 is the last one shown as a number; 999 already reads "999+". The copied 5
    // bytes include the terminator.
    if (wins > 998) std::memcpy(out, "999+", 5);
    else std::snprintf(out, 8, "%u", unsigned(wins));
}

void olmenu_lobby_time_text(char out[8], uint32_t time) {
    // The value 255 is shown as an infinity sign: three UTF-8 bytes and the terminator make the 4
    // copied. Any other value is printed as a number, cut to the 8-byte buffer.
    if (time == 255) std::memcpy(out, "\xe2\x88\x9e", 4);
    else std::snprintf(out, 8, "%u", unsigned(time));
}

olmenu_lobby_size_t olmenu_lobby_size() {
    // Starting from zero means that a call that writes nothing gives capacity 0, and refresh_rows
    // then hides every row.
    uint16_t packed = 0;  // {capacity, member count} in machine order
    svc_table.lobby_get_capacity(&packed);
    uint8_t bytes[2];
    std::memcpy(bytes, &packed, 2);
    // Both bytes are held to the number of rows on the screen, so a larger lobby cannot lead a
    // caller past its row array.
    return {std::min<int32_t>(bytes[0], OLMENU_LOBBY_ROWS), std::min<int32_t>(bytes[1], OLMENU_LOBBY_ROWS)};
}

const ui_text_style_t olmenu_lobby_row_text = {0, 40, 0, 0x1, 0, 0};

// Builds the part common to every row. The name starts 80 to the right of the background and 14
// below it, as y grows upwards here. Either sprite may come back null, so users of both pointers
// check first.
void olmenu_lobby_row_start(ui_menu_t* layer, int16_t x, int16_t y, float scale, uint16_t name_width, int32_t row,
                            sprite_t** back, sprite_t** name) {
    *back = ui_menu_add_image(layer, {x, y, 200}, {UI_SET_MENU, IMG_OL_ROW});
    if (*back) spr_set_scale(*back, scale);
    *name = ui_menu_add_ttf_text(layer, ui_pack_position(int16_t(x + 80), int16_t(y - 14)), name_width,
                                 &olmenu_lobby_row_text, nullptr, row);
}

void olmenu_lobby_show(sprite_t* s, bool shown) {
    if (s) spr_set_visible(s, shown);
}

namespace {

// While the result is RESULT_NONE the room keeps running. RESULT_MATCH ends it at once and leads
// to character select; the other two wait for open popups to close and lead to the lobby browser.
enum result_t : int32_t { RESULT_NONE = 0, RESULT_MATCH = 1, RESULT_LEFT = 2, RESULT_CLOSED = 3 };
// A ready question goes from NONE to OPEN, then to DISMISSED (cancelled) or DONE (match start
// requested). It returns to NONE only once the service stops reporting the match as ready, so one
// ready period asks only once.
enum ready_t : int32_t { READY_NONE = 0, READY_OPEN = 1, READY_DISMISSED = 2, READY_DONE = 3 };
// Tells confirm_event which question the shared popup is asking, and so which answer counts as
// yes.
enum confirm_t : int32_t { CONFIRM_NONE = 0, CONFIRM_LEAVE = 1, CONFIRM_REMOVE = 2, CONFIRM_MESSAGE = 3 };
// ROW_UNSET equals no kind that refresh_rows asks for, so the first row_show_kind after building
// always takes effect.
enum row_kind_t : int32_t { ROW_UNSET = -2, ROW_HIDDEN = -1, ROW_EMPTY = 0, ROW_MISSING = 1, ROW_NAMED = 2 };
// STATUS_MISSED is made up on this screen by row_show_member. At 100 it lies outside the status
// table's 0 to 9 and cannot be mixed up with an entry there.
enum {
    MUSIC_MENU = 368, PARTY_FAILED = 1, NOTICE_READY = 4, CUE_CALLED_UP = 295, CUE_COUNTDOWN = 308,
    READY_SECONDS = 5, STATUS_WAITING = 2, STATUS_CALLED = 3, STATUS_ACCEPTED = 4, STATUS_IN_MATCH = 7, STATUS_BACK = 9,
    STATUS_MISSED = 100,
    PHASE_COUNTDOWN = 1, PHASE_BOTH_ACCEPTED = 2, PHASE_STARTING = 3, CODE_OUTLINE_SLOT = 8,
    ROW_Y = 620, ROW_STEP = 66,
};
// Marks a row whose status has not been drawn yet, so that the next status compares as different
// and is drawn.
constexpr int32_t STATUS_UNSET = INT32_MIN;

const ui_text_style_t& kRowText = olmenu_lobby_row_text;
constexpr uint32_t kRuleLabels[3] = {TXT_RULES_TIME, TXT_RULES_POINTS, TXT_RULES_SETS};

bool popup_open() { return ui_layer()->child != nullptr; }

void show(sprite_t* s, bool shown) { olmenu_lobby_show(s, shown); }

void set_text(sprite_t* s, const char* text) {
    if (s) spr_set_text(s, text);
}

// ---- Member rows ----

void build_rows(olmenu_lobby_room_t* d, ui_menu_t* layer) {
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS; ++r) {
        olmenu_lobby_member_row_t& row = d->rows[r];
        // Rows run down the screen as y falls: row 0 is at 620, row 1 at 554.
        const int16_t y = int16_t(ROW_Y - ROW_STEP * r);
        olmenu_lobby_row_start(layer, 200, y, 0.5f, 640, r, &row.back, &row.name);
        row.status = ui_menu_add_text_at(layer, ui_pack_position(1000, y), &kRowText, "");
        // The wins sprite is given the row's own buffer. Later counts are written into that buffer
        // with no set_text call, so the two belong together for the life of the screen.
        row.wins = ui_menu_add_text_at(layer, ui_pack_position(1350, y), &kRowText, row.wins_text);
        row.platform = ui_menu_add_text_at(layer, ui_pack_position(1550, y), &kRowText, "");
        // These four remembered values match nothing real, which makes the first refresh draw
        // every part of the row.
        row.kind = ROW_UNSET;
        row.status_shown = STATUS_UNSET;
        row.platform_shown = UINT32_MAX;
        row.wins_shown = UINT32_MAX;
    }
}

void row_show_kind(olmenu_lobby_member_row_t& row, int32_t kind) {
    // The remembered status must survive when the kind stays the same; otherwise the status would
    // be hidden and drawn again every tick.
    if (row.kind == kind) return;
    row.kind = kind;
    const bool member = kind == ROW_NAMED || kind == ROW_MISSING;
    show(row.back, kind != ROW_HIDDEN);
    show(row.name, kind != ROW_HIDDEN);
    show(row.wins, member);
    show(row.platform, member);
    show(row.status, false);
    row.status_shown = STATUS_UNSET;  // shown again by the member's status
    if (kind != ROW_NAMED) {
        // Only a named member has a platform: no label of an earlier occupant stays.
        set_text(row.platform, "");
        // Label 0 stands for the empty text just set. A next member without a label needs no
        // change, and one with a label differs and is drawn.
        row.platform_shown = 0;
    }
    if (kind == ROW_EMPTY || kind == ROW_MISSING) {
        row.name_text[0] = '\0';
        if (row.name) spr_text_layout(row.name, loc_get(kind == ROW_EMPTY ? TXT_OL_MEMBER_EMPTY : TXT_OL_MEMBER_MISSING));
    }
}

// One member's row; the texts and the name's layout change only when what they show changes.
void row_show_member(olmenu_lobby_member_row_t& row, const svc_lobby_member_t& m, const svc_member_t* party) {
    if (party) {
        char name[OLMENU_NAME_MAX + 1];
        olmenu_copy_text(name, party->profile.name, OLMENU_NAME_MAX);
        // This has to be worked out before row_show_kind, which overwrites row.kind. The kind
        // counts as well as the name: after a "missing" row name_text is empty, so a member with
        // an empty name would otherwise keep the old wording.
        const bool changed = row.kind != ROW_NAMED || std::strcmp(name, row.name_text) != 0;
        row_show_kind(row, ROW_NAMED);
        if (changed) {
            std::memcpy(row.name_text, name, sizeof name);
            if (row.name) spr_text_layout(row.name, row.name_text);
        }
        // A user id too long to keep whole would name someone else: no removal for that row.
        const bool whole = !party->user_id || strnlen(party->user_id, OLMENU_NAME_MAX + 1) <= OLMENU_NAME_MAX;
        olmenu_copy_text(row.user_id, whole ? party->user_id : nullptr, OLMENU_NAME_MAX);
        const uint32_t label = game_platform_label(party->profile.platform_kind);
        if (label != row.platform_shown) {
            row.platform_shown = label;
            set_text(row.platform, label ? loc_get(label) : "");
        }
    } else {
        row_show_kind(row, ROW_MISSING);
        row.user_id[0] = '\0';
    }
    // A waiting member who missed its turn says so in place of "waiting".
    const int32_t shown = row.missed && m.status == STATUS_WAITING ? STATUS_MISSED : m.status;
    // The comparison uses the status after the missed-turn swap, so the text also changes when
    // only the missed mark does.
    if (shown != row.status_shown) {
        row.status_shown = shown;
        const olmenu_lobby_status_t missed = {TXT_OL_STATUS_MISSED, 0};
        // The missed status has no table entry, so it gets its own text and colour here.
        const olmenu_lobby_status_t* st = shown == STATUS_MISSED ? &missed : olmenu_lobby_status(m.status);
        show(row.status, st != nullptr);
        if (st && row.status) {
            spr_set_text(row.status, loc_get(st->text));
            spr_set_color_preset(row.status, st->colour);
        }
    }
    const uint32_t wins = uint32_t(m.wins);
    if (wins != row.wins_shown) {
        row.wins_shown = wins;
        olmenu_lobby_wins_text(row.wins_text, wins);
    }
}

bool party_record(uint32_t party_index, svc_member_t* out) {
    *out = {};
    // The service takes the number by pointer, so it gets a local copy and the caller's index
    // stays as it was.
    int32_t number = int32_t(party_index);
    return svc_table.party_get_member(out, &number);
}

bool is_missed(const olmenu_lobby_room_t* d, const char* user_id) {
    // Empty marks are skipped, or they would match a member whose id is empty.
    for (const char* id : d->missed)
        if (id[0] && std::strncmp(id, user_id, OLMENU_NAME_MAX) == 0) return true;
    return false;
}

bool in_room(const olmenu_lobby_room_t* d, const char* user_id) {
    // Only the first d->members rows hold current members; rows after them may still carry the id
    // of an earlier occupant.
    for (int32_t r = 0; r < d->members; ++r)
        if (std::strcmp(d->rows[r].user_id, user_id) == 0) return true;
    return false;
}

// The turn of the pair called: while the countdown runs the rows name the pair (from the lobby's
// settings, the same on every screen); when it ends with no match (no pair any more) and both are
// still in the room, each who was not ready missed the turn. The marks last until the next
// countdown ends. True when they changed.
bool note_turn(olmenu_lobby_room_t* d, int32_t was, int32_t phase) {
    // The rows' statuses are read as refresh_rows has just left them, so note_turn must run after
    // it in the same tick.
    if (phase == PHASE_COUNTDOWN) {
        int32_t n = 0;
        for (int32_t r = 0; r < d->members && n < 2; ++r) {
            const olmenu_lobby_member_row_t& row = d->rows[r];
            if (row.status_shown != STATUS_CALLED && row.status_shown != STATUS_ACCEPTED) continue;
            std::memcpy(d->called[n], row.user_id, sizeof d->called[n]);
            d->called_ready[n++] = row.status_shown == STATUS_ACCEPTED;
        }
        // With fewer than two called rows the rest are emptied. both_here is then false when the
        // countdown ends, and nobody is marked.
        for (; n < 2; ++n) d->called[n][0] = '\0';
        return false;
    }
    // Past this point the phase has just left the countdown, which happens for one tick only.
    if (was != PHASE_COUNTDOWN) return false;
    const bool both_here = d->called[0][0] && d->called[1][0] && in_room(d, d->called[0]) && in_room(d, d->called[1]);
    for (int32_t i = 0; i < 2; ++i) {
        // Say A accepted and B did not. If the phase falls from 1 to 0 with both still here, B is
        // marked and A's mark is cleared. If it goes from 1 to 2 instead, both marks are cleared.
        if (phase == 0 && both_here && !d->called_ready[i]) std::memcpy(d->missed[i], d->called[i], sizeof d->missed[i]);
        else d->missed[i][0] = '\0';
    }
    // The rows were filled with the old marks, so room_update refreshes them a second time on
    // true.
    return true;
}

void refresh_rows(olmenu_lobby_room_t* d) {
    const olmenu_lobby_size_t size = olmenu_lobby_size();
    svc_lobby_member_t self = {};
    const bool has_self = svc_table.lobby_get_self(&self);
    svc_member_t own = {};
    // Only the party's leader may remove members. Without an own lobby or party record, no row
    // becomes removable.
    const bool leads = has_self && party_record(self.party_index, &own) && own.leader;
    d->members = 0;
    // Members fill the rows without gaps. A row is looked up only while r equals the members found
    // so far: if the lookup fails at row 2, members stays 2, row 3 no longer matches, and both are
    // shown as empty.
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS; ++r) {
        olmenu_lobby_member_row_t& row = d->rows[r];
        svc_lobby_member_t m = {};
        if (r >= size.capacity) {
            row_show_kind(row, ROW_HIDDEN);
        } else if (r == d->members && svc_table.lobby_get_member(&m, r)) {
            svc_member_t party = {};
            const bool named = party_record(m.party_index, &party);
            // Set before row_show_member, which reads it to choose the status text.
            row.missed = named && party.user_id && is_missed(d, party.user_id);
            row_show_member(row, m, named ? &party : nullptr);
            row.party_index = m.party_index;
            const bool local = has_self && m.party_index == self.party_index;
            // The leader can remove others, not itself, only in statuses 0 to 4 and only with a
            // stored id, because the removal is made by id.
            row.removable = leads && !local && m.status >= 0 && m.status <= STATUS_ACCEPTED && row.user_id[0];
            ++d->members;
            continue;
        } else {
            row_show_kind(row, ROW_EMPTY);
        }
        // Reached by hidden and empty rows only, as member rows continue above. It keeps an old
        // occupant's row from being offered for removal.
        row.removable = 0;
    }
    // If the last of 3 members leaves while the cursor is on row 2, it moves to row 1. In a room
    // with no members it becomes -1, which highlights no row.
    if (d->cursor >= d->members) d->cursor = d->members - 1;
    for (int32_t r = 0; r < OLMENU_LOBBY_ROWS; ++r)
        if (d->rows[r].back) spr_set_image(d->rows[r].back, r == d->cursor ? IMG_OL_ROW_CURSOR : IMG_OL_ROW);
}

// ---- Phase ----

void show_phase(olmenu_lobby_room_t* d, int32_t phase, int32_t own, int32_t seconds) {
    // Changes of phase are found by comparing with the phase last shown, so the cue and the text
    // change happen once per change and not every tick.
    if (phase != d->phase_shown) {
        if (phase == PHASE_COUNTDOWN && own == STATUS_CALLED) ui_menu_cue(CUE_CALLED_UP);
        if (d->phase_shown == PHASE_BOTH_ACCEPTED && phase == PHASE_STARTING) d->just_started = 1;
        d->phase_shown = phase;
        // No countdown second equals -1, so entering the countdown writes its sentence in this
        // same call, right after the line was blanked.
        d->seconds_shown = -1;
        const uint32_t text = olmenu_lobby_phase_text(phase);
        set_text(d->phase, text ? loc_get(text) : "");
    }
    if (phase != PHASE_COUNTDOWN || seconds == d->seconds_shown) return;
    d->seconds_shown = seconds;
    char number[12];
    std::snprintf(number, sizeof number, "%d", int(seconds));
    const char* fills[1] = {number};
    text_fill(d->phase_text, sizeof d->phase_text, loc_get(TXT_OL_ROOM_COUNTDOWN), fills, 1);
    set_text(d->phase, d->phase_text);
    // Reached only when the second has changed, so the called player hears one cue for each of the
    // last seconds, from 5 down.
    if (own == STATUS_CALLED && seconds <= 5) ui_menu_cue(CUE_COUNTDOWN);
}

// ---- Popups ----

void confirm_event(ui_menu_t* popup, uint64_t event, void* user) {
    auto* d = static_cast<olmenu_lobby_room_t*>(user);
    const uint32_t kind = ui_event_kind(event);
    // Other events, such as moving between the answers, leave the popup open.
    if (kind != UI_EVENT_CONFIRMED && kind != UI_EVENT_BACK) return;
    popup->active = 0;
    // The two questions list their answers in opposite order: leaving has yes first (item 0),
    // removing has no first (item 1). Backing out is never a yes.
    const bool yes = kind == UI_EVENT_CONFIRMED && ui_event_item(event) == (d->confirm == CONFIRM_LEAVE ? 0u : 1u);
    // The screen is not ended here. room_update sees the lobby state become OLMENU_LOBBY_LEFT and
    // sets the result.
    if (yes && d->confirm == CONFIRM_LEAVE) svc_table.lobby_leave();
    // The rows are refilled every tick while the question is open: the member it named is removed
    // only if still in the room (found by id, whatever row it has moved to).
    if (yes && d->confirm == CONFIRM_REMOVE && d->remove_id[0]) {
        for (const olmenu_lobby_member_row_t& row : d->rows)
            if (row.removable && std::strcmp(row.user_id, d->remove_id) == 0) {
                svc_table.party_kick_member(d->remove_id);
                break;
            }
    }
    d->confirm = CONFIRM_NONE;
}

void ask_leave(olmenu_lobby_room_t* d) {
    const char* fills[1] = {d->code};
    text_fill(d->question, sizeof d->question, loc_get(TXT_OL_LEAVE_QUESTION), fills, 1);
    const char* answers[2] = {loc_get(TXT_OL_LEAVE_YES), loc_get(TXT_OL_LEAVE_NO)};
    d->confirm = CONFIRM_LEAVE;
    ui_popup_choice(ui_layer(), &d->popup, d->question, answers, 2, confirm_event);
}

// The caller must have checked that the cursor is on a removable row, since it is used as an index
// here without a test.
void ask_remove(olmenu_lobby_room_t* d) {
    const char* answers[2] = {loc_get(TXT_OL_NO), loc_get(TXT_OL_YES)};
    d->confirm = CONFIRM_REMOVE;
    std::memcpy(d->remove_id, d->rows[d->cursor].user_id, sizeof d->remove_id);
    ui_popup_choice(ui_layer(), &d->popup, loc_get(TXT_OL_REMOVE_QUESTION), answers, 2, confirm_event);
}

void message(olmenu_lobby_room_t* d, uint32_t text) {
    d->confirm = CONFIRM_MESSAGE;
    ui_popup_message(ui_layer(), &d->popup, loc_get(text));
}

// Menu action 9 reaches the open confirmation here: it cancels it.
void ready_event(ui_menu_t* popup, uint64_t event, void* user) {
    auto* d = static_cast<olmenu_lobby_room_t*>(user);
    const uint32_t kind = ui_event_kind(event);
    if (kind == UI_EVENT_ACTION_9) {
        // Clearing active is how this screen closes its popups. No match start is requested on
        // this path, and the question stays away until the ready report has dropped.
        popup->active = 0;
        d->ready_state = READY_DISMISSED;
    } else if (kind == UI_EVENT_CONFIRMED || kind == UI_EVENT_BACK) {
        // Closed by the player: as if the countdown had ended.
        popup->active = 0;
        svc_table.lobby_start_match();
        d->ready_state = READY_DONE;
    }
}

void ready_changed(void* owner, const char* text) { set_text(static_cast<olmenu_lobby_room_t*>(owner)->ready_text, text); }

void ready_step(olmenu_lobby_room_t* d, int32_t own) {
    // Runs the ready question as a small state machine, one step per tick. If another popup is
    // open, the question waits in READY_NONE until that one is gone.
    const bool ready = svc_table.lobby_is_match_ready();
    if (d->ready_state == READY_NONE && ready && !popup_open()) {
        d->ready_text = ui_popup_countdown(ui_layer(), &d->ready_popup, loc_get(TXT_OL_WATCH_QUESTION), ready_event);
        // The popup comes first because ready_changed writes the countdown's text into the sprite
        // it returned.
        olmenu_countdown_init(&d->countdown, READY_SECONDS, nullptr, nullptr, ready_changed, d);
        d->ready_state = READY_OPEN;
        d->confirm_sent = 0;
    } else if (d->ready_state == READY_OPEN && !ready) {
        // The match stopped being ready while the question was open: it closes without an answer
        // and may be asked again.
        d->ready_popup.active = 0;
        d->ready_state = READY_NONE;
    } else if (d->ready_state == READY_OPEN) {
        olmenu_countdown_tick(&d->countdown);
        if (olmenu_countdown_done(&d->countdown)) {
            d->ready_popup.active = 0;
            svc_table.lobby_start_match();
            d->ready_state = READY_DONE;
        }
    } else if (d->ready_state == READY_DONE && !d->confirm_sent && own < STATUS_IN_MATCH && !popup_open()) {
        // Shown once per question, as opening one clears this flag. This branch is tested before
        // the reset to READY_NONE, so the message still appears if the ready report drops in the
        // meantime.
        d->confirm_sent = 1;
        message(d, TXT_OL_NOT_CONFIRMED);
    } else if ((d->ready_state == READY_DONE || d->ready_state == READY_DISMISSED) && !ready) {
        d->ready_state = READY_NONE;
    }
}

// ---- Input ----

void member_input(olmenu_lobby_room_t* d, uint32_t pressed) {
    if (pressed & (UI_PAD_UP | UI_PAD_DOWN)) {
        // From no selection (-1) either direction lands on row 0: down gives 0, and up gives -2,
        // which is clamped to 0. At both ends the cursor stops and does not wrap.
        if (d->members > 0)
            d->cursor = std::clamp(d->cursor + ((pressed & UI_PAD_DOWN) ? 1 : -1), int32_t(0), d->members - 1);
    } else if (pressed & UI_PAD_BACK) {
        ask_leave(d);
    } else if ((pressed & UI_PAD_ACTION_8) && d->cursor >= 0 && d->rows[d->cursor].removable) {
        ask_remove(d);
    }
}

void room_input(olmenu_lobby_room_t* d, int32_t own, int32_t phase) {
    // Player 1's pad and the menu pad both work, and their presses are merged.
    const uint32_t pressed = game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_MENU].pressed;
    // Members who are waiting or back from a match can browse, leave and remove. Statuses 5 to 8
    // match no branch here and take no input.
    if ((own >= 0 && own <= 2) || own == STATUS_BACK) {
        member_input(d, pressed);
    } else if (own == STATUS_CALLED) {
        if (pressed & UI_PAD_CONFIRM) {
            svc_table.lobby_notify(NOTICE_READY);
            // The highlight goes away because an accepted member no longer moves the cursor.
            d->cursor = -1;
        } else {
            member_input(d, pressed);
        }
    } else if (own == STATUS_ACCEPTED && phase == PHASE_STARTING &&
               (d->flow.state == OLMENU_FLOW_RESET || d->flow.state == OLMENU_FLOW_IDLE)) {
        // The flow is started only from its reset or idle state, so holding this status for many
        // ticks does not start it again while it is under way.
        olmenu_hub_start_quick(&d->flow, OLMENU_KIND_LOBBY);
    }
}

// ---- The screen ----

void build_room(olmenu_lobby_room_t* d) {
    olmenu_layer_reset(nullptr, d);
    ui_menu_t* layer = ui_layer();
    // Below the hints: title and name, the rules and the lock, the phase, then the rows.
    ui_menu_add_text_at(layer, ui_pack_position(760, 860), &ui_button_style, loc_get(TXT_OL_ROOM_TITLE));
    // The copy in the screen data also serves ask_leave, which puts it into its question.
    olmenu_copy_text(d->code, svc_table.lobby_get_code(), OLMENU_CODE_MAX);
    ui_menu_add_ttf_text(layer, ui_pack_position(900, 846), 600, &kRowText, d->code, CODE_OUTLINE_SLOT);
    uint8_t rules[3] = {0, 0, 0};
    svc_table.lobby_get_flags(rules);
    for (int32_t i = 0; i < 3; ++i) {
        char value[8];
        // Only the first rule is a time and may show the infinity sign; points and sets are plain
        // numbers.
        if (i == 0) olmenu_lobby_time_text(value, rules[0]);
        else std::snprintf(value, sizeof value, "%u", unsigned(rules[i]));
        std::snprintf(d->rule_text[i], sizeof d->rule_text[i], "%s %s", loc_get(kRuleLabels[i]), value);
        // The three rules stand side by side at x 280, 660 and 1040.
        ui_menu_add_text_at(layer, ui_pack_position(int16_t(280 + 380 * i), 770), &kRowText, d->rule_text[i]);
    }
    if (svc_table.lobby_get_setting()) {
        sprite_t* lock = ui_menu_add_image(layer, {1500, 780, 200}, {UI_SET_MENU, IMG_OL_LOCK});
        if (lock) spr_set_scale(lock, 0.8f);
    }
    d->phase = ui_menu_add_text_at(layer, ui_pack_position(960, 690), &ui_button_style, "");
    build_rows(d, layer);
    ui_hint_set(layer, 2, 5, loc_get(TXT_OL_ROOM_HINT_LEAVE));
    ui_hint_set(layer, 3, 4, loc_get(TXT_OL_ROOM_HINT_READY));
    ui_hint_set(layer, 4, 8, loc_get(TXT_OL_ROOM_HINT_REMOVE));
    ui_hint_set(layer, 5, 9, loc_get(TXT_OL_ROOM_HINT_CANCEL));
}

int32_t room_init(screen_inst_t* inst) {
    scr_log_start("lobby_room");
    auto* d = static_cast<olmenu_lobby_room_t*>(scr_alloc_data(inst, sizeof(olmenu_lobby_room_t)));
    if (!d) return 0;
    // All zero is the intended start for the result, the open question and the popups; the fields
    // for which 0 would be a real value are set to -1 below.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    // Read before match_setup_clear, as the ready state below still depends on it.
    const uint8_t watcher_left = match_setup_online_get()->online.watcher_left;
    match_setup_clear();
    snd_music_play(MUSIC_MENU);
    snd_music_param_set(true);
    d->phase_shown = -1;
    d->seconds_shown = -1;
    d->cursor = -1;
    d->remove_id[0] = '\0';
    build_room(d);
    // After a watcher left, the room starts as if the question had been dismissed. It is asked
    // only after the ready report has dropped and come back.
    d->ready_state = watcher_left ? READY_DISMISSED : READY_NONE;
    ui_fade_start(UI_FADE_CURTAIN_IN);
    return 1;
}

int32_t room_update(screen_inst_t* inst) {
    auto* d = static_cast<olmenu_lobby_room_t*>(scr_get_data(inst));
    const int32_t phase = svc_table.lobby_get_member_count_code();
    const int32_t own = svc_table.lobby_get_self_status();
    const int32_t seconds = svc_table.lobby_get_countdown();
    // Kept before show_phase overwrites it, because note_turn needs the previous phase to see the
    // countdown end.
    const int32_t was = d->phase_shown;
    show_phase(d, phase, own, seconds);
    refresh_rows(d);
    if (note_turn(d, was, phase)) refresh_rows(d);
    // A failed party is handled once. The other popups are closed first, then the reason is shown,
    // and the result makes the screen end when the player closes the message.
    if (svc_table.party_get_state() == PARTY_FAILED && !d->failure_shown) {
        d->failure_shown = 1;
        d->flow.popup.active = d->ready_popup.active = 0;
        message(d, olmenu_join_failure_text(svc_table.party_get_fail_code()));
        d->result = RESULT_LEFT;
    }
    // An earlier result is kept, so a party failure is not replaced by the plain closing of the
    // lobby.
    if (svc_table.lobby_get_state() == OLMENU_LOBBY_LEFT && d->result == RESULT_NONE) d->result = RESULT_CLOSED;
    if (d->result == RESULT_NONE && !popup_open() && !ui_fade_busy()) room_input(d, own, phase);
    // Stepped even while a popup is open, unlike the input above, so match finding goes on behind
    // it.
    if (d->result == RESULT_NONE && olmenu_hub_match_step(ui_layer(), &d->flow) == 1) d->result = RESULT_MATCH;
    if (d->result == RESULT_NONE) ready_step(d, own);
    if (d->result == RESULT_MATCH) return 1;
    // Any other ending waits until the player has closed the last popup, so its message can be
    // read.
    return d->result != RESULT_NONE && !popup_open() && !d->popup.active ? 1 : 0;
}

int32_t room_exit(screen_inst_t* inst) {
    auto* d = static_cast<olmenu_lobby_room_t*>(scr_get_data(inst));
    // The popups are part of the screen data, so they are switched off before that data is given
    // up.
    if (d) d->popup.active = d->flow.popup.active = d->ready_popup.active = 0;
    if (d && d->result == RESULT_MATCH) {
        // The flow's kind is handed over while d is still valid to read; the arena is reset last,
        // and d is not used after it.
        olmenu_hub_take_match(d->flow.kind);
        scr_set_next(&menu_char_select_screen);
    } else {
        scr_set_next(&olmenu_lobby_browser_screen);
    }
    mem_arena_reset(&game->screen_arena);
    return 1;
}

}  // namespace

// Init, update and exit in that order. Update returns 1 to end the screen, and exit then chooses
// the next one.
const screen_desc_t olmenu_lobby_room_screen = {room_init, room_update, room_exit};
